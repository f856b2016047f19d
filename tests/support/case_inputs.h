// The shared case tables as the C++ hosts read them: rows of fields, and
// the input arrays the rows' MATLAB expressions stand for, made in the
// recording host.
#ifndef KORVANEL_TESTS_CASE_INPUTS_H
#define KORVANEL_TESTS_CASE_INPUTS_H

#include <map>
#include <string>
#include <vector>

#include "recording_host.h"

using CaseRow = std::vector<std::string>;

// The rows of a case table: whitespace-separated fields, '#' starts a comment.
std::vector<CaseRow> readCaseTable(const std::string& path);

// Arrays a host makes itself for expressions of the tables' fixtures (say
// "fuse_fixture('open')"), by the whole expression.
using CaseFixtures = std::map<std::string, const mxArray*>;

// The input array one of the tables' expressions makes ("-", no input, is
// the caller's): a fixture, or the part of MATLAB the tables' C++ rows use:
// numbers (NaN, Inf), 'text', true and false, [a,b,...] (row vectors side
// by side; [] is 0 x 0), zeros(r,c[,p]) and ones(r,c[,p]) (p planes held
// as r x c*p: the modules check counts, not the third dimension), a class
// (single, int8 ... uint64, logical) of an expression, complex(x[,0]),
// sparse(x) and sparse(r,c).  Anything else stops the program: a table
// that cannot be read is the test's fault.
const mxArray* makeInput(const std::string& expression, const CaseFixtures& fixtures = {});

#endif
