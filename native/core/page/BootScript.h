// The generated boot script: loads the page file and calls QV.boot with the
// effect's name, saved state, skin and the other boot values.
#ifndef QVCORE_BOOT_SCRIPT_H
#define QVCORE_BOOT_SCRIPT_H

#include <string>

namespace qvcore {

// The text as a JavaScript string literal in double quotes. Everything
// that could end or change the literal is escaped (quotes, backslashes,
// control characters, line and paragraph separators); bytes that are not
// UTF-8 become U+FFFD.
std::string quote(const std::string& text);

// A number in fixed-point notation with six decimals ("1.000000"), the
// same under every C locale; NaN and infinities as JavaScript writes them.
std::string fixed6(double v);

// The whole boot script. Records (state, a skin record, extra) that are not
// well-formed JSON objects are replaced by "{}" (a skin that is not one is
// passed as a quoted name); those that are reach the script as quoted text
// that the script parses with JSON.parse, so every key stays a plain key.
std::string bootScript(const std::string& file, const std::string& name, const std::string& state,
                       const std::string& skin, double seed, const std::string& insertFile, double insertMix,
                       const std::string& extra);

// The boot script of machine page No. n: finds the entry in this week's
// catalogue of "public/machines/registry.json", loads its archetype file
// (and an effect from "public/effects/fx/" as its insert when insertFile is
// not empty) and calls QV.boot with the entry's identity. A state that is
// not a JSON object boots without saved settings; an empty skin means the
// entry's own.
std::string machineBootScript(int n, const std::string& state, const std::string& skin, const std::string& insertFile,
                              double insertMix);

}  // namespace qvcore

#endif
