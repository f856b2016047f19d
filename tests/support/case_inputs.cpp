/*
 * Turns the text of a case table into input arrays for the recording host. readCaseTable splits
 * the file into rows of fields, and makeInput turns one expression into an array, either a ready
 * fixture or the result of a small recursive parser. parseValue and parseList call each other and
 * move one shared cursor along the text, while call applies a named function to arguments already
 * parsed. Everything is held as a Value until the whole expression has been read, and text that
 * does not parse ends the process.
 */
#include "case_inputs.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace {

const std::map<std::string, int>& inputClasses() {
    // double is not listed because it is the class a Value starts with; names outside this table
    // and the special cases in call() are refused.
    static const std::map<std::string, int> classes = {
        {"single", kHostSingle}, {"int8", kHostInt8},      {"uint8", kHostUint8},   {"int16", kHostInt16},
        {"uint16", kHostUint16}, {"int32", kHostInt32},    {"uint32", kHostUint32}, {"int64", kHostInt64},
        {"uint64", kHostUint64}, {"logical", kHostLogical}};
    return classes;
}

// An array before it is made: class, shape, and the values of its real part.
struct Value {
    int classId = kHostDouble;
    int rows = 1, columns = 1;
    bool complex = false, sparse = false;
    // Held as doubles whatever the class; classId alone says what the host is to make of them.
    std::vector<double> values;
};

struct Cursor {
    // A reference, so the expression must outlive the cursor.
    const std::string& text;
    size_t at;
};

[[noreturn]] void unreadable(const Cursor& c) {
    fprintf(stderr, "case table: cannot read the expression %s (at %zu)\n", c.text.c_str(), c.at);
    abort();
}

// The bounds test comes first, so at the end of the text the answer is false for every character.
bool next(const Cursor& c, char ch) { return c.at < c.text.size() && c.text[c.at] == ch; }

Value filled(int rows, int columns, double value) {
    Value v;
    v.rows = rows;
    v.columns = columns;
    // Widening before the multiplication keeps a large shape from overflowing int.
    v.values.assign(static_cast<size_t>(rows) * columns, value);
    return v;
}

double scalar(const Cursor& c, const Value& v) {
    // Any one-element value will do, so [3] serves as well as 3.
    if (v.values.size() != 1) unreadable(c);
    return v.values[0];
}

Value parseValue(Cursor& c);

// Items up to `close`, separated by commas; the cursor is past `close`.
std::vector<Value> parseList(Cursor& c, char close) {
    std::vector<Value> items;
    // Only an empty list may close here. After a comma an item must follow: in [1,] parseValue
    // meets the bracket, finds neither number nor name, and gives up.
    if (next(c, close)) {
        ++c.at;
        return items;
    }
    for (;;) {
        items.push_back(parseValue(c));
        if (next(c, ',')) {
            ++c.at;
        } else if (next(c, close)) {
            ++c.at;
            return items;
        } else {
            unreadable(c);
        }
    }
}

Value call(const Cursor& c, const std::string& name, const std::vector<Value>& args) {
    if (name == "zeros" || name == "ones") {
        if (args.size() != 2 && args.size() != 3) unreadable(c);
        // A third dimension is folded into the columns: zeros(4,5,3) becomes 4 by 15.
        const int planes = args.size() == 3 ? static_cast<int>(scalar(c, args[2])) : 1;
        return filled(static_cast<int>(scalar(c, args[0])), static_cast<int>(scalar(c, args[1])) * planes,
                      name == "ones" ? 1 : 0);
    }
    // A Value has no imaginary part, so a second argument is accepted only if it is 0;
    // complex(1,2) falls through and is refused below.
    if (name == "complex" && (args.size() == 1 || (args.size() == 2 && scalar(c, args[1]) == 0))) {
        Value v = args[0];
        v.complex = true;
        return v;
    }
    if (name == "sparse" && (args.size() == 1 || args.size() == 2)) {
        // One argument marks an existing value as sparse; two give the shape of an all-zero one.
        Value v = args.size() == 1
                      ? args[0]
                      : filled(static_cast<int>(scalar(c, args[0])), static_cast<int>(scalar(c, args[1])), 0);
        v.sparse = true;
        return v;
    }
    const auto found = inputClasses().find(name);
    if (found == inputClasses().end() || args.size() != 1) unreadable(c);
    Value v = args[0];
    // Only the class changes: uint8(300) still carries 300, and a complex or sparse mark set
    // further in is kept.
    v.classId = found->second;
    return v;
}

Value parseValue(Cursor& c) {
    const std::string& t = c.text;
    if (next(c, '\'')) {
        const size_t end = t.find('\'', c.at + 1);
        if (end == std::string::npos) unreadable(c);
        Value v = filled(1, static_cast<int>(end - c.at - 1), 0);
        v.classId = kHostChar;
        // Through unsigned char, so bytes above 127 do not turn negative.
        for (size_t i = c.at + 1; i < end; ++i) v.values[i - c.at - 1] = static_cast<unsigned char>(t[i]);
        c.at = end + 1;
        return v;
    }
    if (next(c, '[')) {
        ++c.at;
        Value joined = filled(1, 0, 0);
        for (const Value& item : parseList(c, ']')) {
            // Only single rows can be joined. Empty items pass and add nothing; the result is
            // double whatever the items' classes.
            if (item.rows > 1 || (item.rows == 0 && item.columns != 0)) unreadable(c);
            joined.values.insert(joined.values.end(), item.values.begin(), item.values.end());
        }
        joined.columns = static_cast<int>(joined.values.size());
        if (joined.columns == 0) joined.rows = 0;
        return joined;
    }
    const char* start = t.c_str() + c.at;
    char* end = nullptr;
    // Numbers are tried before names, so NaN, Inf and signed values are read here. A name such as
    // int8 is left alone because strtod finds no number at its start.
    const double number = strtod(start, &end);
    if (end != start) {
        c.at += static_cast<size_t>(end - start);
        return filled(1, 1, number);
    }
    size_t stop = c.at;
    while (stop < t.size() && (isalnum(static_cast<unsigned char>(t[stop])) || t[stop] == '_')) ++stop;
    const std::string name = t.substr(c.at, stop - c.at);
    c.at = stop;
    // These two take no parentheses, so they must be handled before the test for one.
    if (name == "true" || name == "false") {
        Value v = filled(1, 1, name == "true" ? 1 : 0);
        v.classId = kHostLogical;
        return v;
    }
    if (name.empty() || !next(c, '(')) unreadable(c);
    ++c.at;
    const std::vector<Value> args = parseList(c, ')');
    return call(c, name, args);
}

}  // namespace

std::vector<CaseRow> readCaseTable(const std::string& path) {
    std::vector<CaseRow> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // A # starts a comment even inside quotes; without one, find returns npos and the whole
        // line is kept.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        CaseRow row;
        // Fields are split at white space, so an expression in the table must be written without
        // spaces.
        for (std::string field; fields >> field;) row.push_back(field);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

const mxArray* makeInput(const std::string& expression, const CaseFixtures& fixtures) {
    const auto fixture = fixtures.find(expression);
    // A fixture is matched by the whole expression; its name is not looked up inside brackets or
    // arguments.
    if (fixture != fixtures.end()) return fixture->second;
    Cursor c{expression, 0};
    const Value v = parseValue(c);
    // Text left over after a complete value, as in 1), is refused rather than ignored.
    if (c.at != expression.size()) unreadable(c);
    return hostMakeArray(v.classId, v.rows, v.columns, v.complex, v.sparse, v.values.data(),
                         static_cast<int>(v.values.size()));
}
