// Splitting a message line into words: blanks separate them, and a word in
// double quotes (with \" and \\ inside) is one word.
#pragma once

#include <string>
#include <vector>

namespace qvmax {

// Splits a line into words; false on an unclosed quote.
bool tokenize(const std::string& line, std::vector<std::string>& words, std::vector<bool>& quoted, std::string* error);

}  // namespace qvmax
