function text = ifelse_text(condition, yes, no)
% IFELSE_TEXT  YES where CONDITION holds, else NO: for a check's wording.
  if condition
    text = yes;
  else
    text = no;
  end
end
