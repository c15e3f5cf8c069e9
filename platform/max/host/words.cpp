// Words of a message line, as the host's script and sendLine read them.
#include <cctype>

#include "qvmax_words.h"

namespace qvmax {

// Keeps words and quoted the same length, so a quoted "12" can later stay a symbol. On failure,
// the words before the open quote remain in the lists.
bool tokenize(const std::string& line, std::vector<std::string>& words, std::vector<bool>& quoted, std::string* error) {
  words.clear();
  quoted.clear();
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && isspace(static_cast<unsigned char>(line[i]))) i++;
    if (i >= n) break;
    std::string w;
    if (line[i] == '"') {
      i++;
      bool closed = false;
      while (i < n) {
        char c = line[i++];
        // The next character is taken literally, whatever it is; a backslash ending the line is
        // kept as itself.
        if (c == '\\' && i < n) {
          w += line[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          w += c;
        }
      }
      if (!closed) {
        if (error) *error = "unclosed quote";
        return false;
      }
      words.push_back(w);
      quoted.push_back(true);
    } else {
      while (i < n && !isspace(static_cast<unsigned char>(line[i]))) w += line[i++];
      // A quote inside an unquoted word is an ordinary character.
      words.push_back(w);
      quoted.push_back(false);
    }
  }
  return true;
}

}  // namespace qvmax
