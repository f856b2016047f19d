function ticks = fakenect_ticks(f)
% FAKENECT_TICKS  The sensor's 60 MHz clock at frame f of
% write_fakenect_recording's recordings, in 32 bits: it passes 2^32 between
% frames 1 and 2, and a frame period goes by unrecorded after frame 1.
  start = 2^32 - 2000000 - 12345;
  ticks = mod(start + (f + (f >= 2)) * 2000000, 2^32);
end
