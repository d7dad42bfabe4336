#pragma once
// How the runner and the harness write a text inside double quotes: JSON strings and the quoted
// form shown in messages. One rule each, so reports, info.json and error texts never disagree.

#include <string>
#include <string_view>

namespace text {

// JSON lets U+007F DELETE stand as itself or as \u007f. The runner's reports escape it so a
// terminal showing a report never receives it raw; the live record's info.json writes every
// character from U+0020 up unchanged.
enum class JsonDelete { escape, keep };

// Escapes byte by byte: quote and backslash get a backslash; 8, 9, 10, 12, 13 become \b \t \n
// \f \r; other bytes below 0x20 become \u00xx (and 0x7f too when `del` says so); every other
// byte passes unchanged, so the result is valid UTF-8 exactly when the input is.
void append_json_escaped(std::string& out, std::string_view text, JsonDelete del);
std::string json_escaped(std::string_view text, JsonDelete del);

// The text between double quotes, readable without ambiguity in a message: \" \\ \n \r \t \0,
// \u{..} for other control characters and U+007F, and \xHH for each byte that is not part of a
// well-formed UTF-8 sequence. Well-formed characters from U+0020 up pass unchanged.
std::string quoted(std::string_view text);

// The text as it may reach a terminal without driving it: every control character but tab and
// line feed is shown in the quoted form's spelling instead: a carriage return not followed by a
// line feed as \r, other C0 characters, U+007F and the C1 characters U+0080 to U+009F as \u{..}
// (ESC as \u{1b}). Everything else, ill-formed bytes included, passes unchanged.
std::string visible_controls(std::string_view text);

}  // namespace text
