// The `mondrel` tool run as a user runs it (a shell command line, its exit
// status and standard output), a small JSON checker, and the files that the
// command rows work on.
#pragma once

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace exrtest {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct ToolRun {
  int status;
  std::string output;
};

// Runs the tool with `arguments` after `shellBefore` (a ulimit, say).
ToolRun RunTool(const std::string& arguments, const std::string& shellBefore = "");

// A small JSON checker: true when `text` is one JSON value.
struct JsonChecker {
  const std::string& text;
  size_t at = 0;
  void Space() { while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at; }
  bool Literal(const char* word) {
    const size_t length = std::strlen(word);
    if (text.compare(at, length, word) != 0) return false;
    at += length;
    return true;
  }
  bool String() {
    if (text[at] != '"') return false;
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\\') ++at;
      else if (text[at] == '"') { ++at; return true; }
      else if (static_cast<unsigned char>(text[at]) < 0x20) return false;
    }
    return false;
  }
  bool Value() {
    Space();
    if (at >= text.size()) return false;
    const char c = text[at];
    if (c == '"') return String();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++at;
      Space();
      if (text[at] == close) { ++at; return true; }
      while (true) {
        Space();
        if (c == '{') {
          if (!String()) return false;
          Space();
          if (text[at++] != ':') return false;
        }
        if (!Value()) return false;
        Space();
        if (text[at] == ',') { ++at; continue; }
        if (text[at] == close) { ++at; return true; }
        return false;
      }
    }
    if (Literal("true") || Literal("false") || Literal("null")) return true;
    const size_t start = at;
    while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '-' || text[at] == '.')) ++at;
    return at > start;
  }
  bool Whole() { const bool ok = Value(); Space(); return ok && at == text.size(); }
};

// A name with an escape sequence, a byte that is no UTF-8 and a line end.
extern const std::string kHostile;

// Makes every file the rows use in `dir`.
void MakeToolFiles(const TempDir& dir);

}  // namespace exrtest
