#pragma once
// The update manifest latest.json read by a small scanner (no JSON library: the manifest is tiny and only three
// members matter), version comparison and the dialog's texts. Pure functions; any thread may call them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace frontend {

// The whole object that opens at the first '{' at or after start, braces included; empty when it is not closed.
// Strings are skipped quote to quote (the scanner knows no escapes).
std::string json_object_at(std::string_view text, std::size_t start);
// The object value of a member directly inside the text's own object; empty when missing or not an object.
std::string json_object_value(std::string_view text, std::string_view key);
// The string value of the first member named key at or after position, at any depth; the position moves past
// its closing quote. Empty when missing or not a string.
std::string json_string_value(std::string_view text, std::size_t& position, std::string_view key);
// "latest" -> platform -> key in the body's top-level object.
std::string json_find_field(std::string_view body, std::string_view platform, std::string_view key);

std::string manifest_version(std::string_view body, std::string_view platform);
// "productPageUrl" when it is an https address; anything else (http included) gives empty.
std::string manifest_page_url(std::string_view body);

// -1 when a comes before b, 0 when equal, 1 when after. Components are dotted decimal numbers; characters that
// are not digits are ignored, and digits beyond a value of 999999999 are ignored too.
int compare_versions(std::string_view a, std::string_view b);
// Offered is newer than running and, when a version was dismissed, newer than that too.
bool update_available(std::string_view running, std::string_view offered, std::string_view dismissed);

std::string new_version_text(std::string_view running, std::string_view offered, bool japanese);
// Offered empty: the check failed (with the detail in brackets when one is given).
std::string update_result_text(std::string_view running, std::string_view offered, bool japanese,
                               std::string_view detail);

// Flat forms over C strings (null counts as empty).
bool update_is_available(const char* running, const char* offered, const char* dismissed);
int32_t version_compare(const char* a, const char* b);
// The message's length with it and a NUL in the buffer; 0 (buffer untouched) when it does not fit.
int32_t update_message(const char* running, const char* offered, int32_t japanese, const char* detail, char* out,
                       int32_t size);
int32_t manifest_version_of(const char* body, const char* platform, char* out, int32_t size);

}  // namespace frontend
