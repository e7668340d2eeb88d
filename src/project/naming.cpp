#include "project/naming.h"

#include "lib/source_file.h"
#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace project {

namespace {

namespace unicode = support::unicode;

// The path's bytes without trailing slashes; a lone "/" stays.
std::string_view trim_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

std::optional<std::string_view> path_file_name(std::string_view p) {
  p = trim_trailing_slashes(p);
  const size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

std::string_view file_stem(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<std::string> module_name_from_path(const std::filesystem::path& path) {
  auto name = path_file_name(path.native());
  if (!name) return std::nullopt;
  const std::string_view s = file_stem(*name);
  if (!orvel::is_valid_utf8(s)) return std::nullopt;
  if (s.empty()) return std::string();
  const unicode::Decoded first = unicode::decode_utf8(s, 0);
  const unicode::CaseMapping upper = unicode::to_upper(first.cp);
  std::string out;
  out.reserve(s.size() + 4);
  for (uint8_t i = 0; i < upper.len; ++i) unicode::append_utf8(out, upper.cps[i]);
  out.append(s.substr(first.len));
  return out;
}

std::string module_file_name(std::string_view name) {
  return unicode::to_lower(name) + ".orvel";
}

std::string module_py_name(std::string_view name) { return unicode::to_lower(name) + ".py"; }

std::filesystem::path project_dir(const std::filesystem::path& entry_path) {
  const std::string_view p = trim_trailing_slashes(entry_path.native());
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(trim_trailing_slashes(p.substr(0, slash)));
}

std::optional<std::filesystem::path> module_file_path(const std::filesystem::path& dir,
                                                      std::string_view name) {
  const std::string file = module_file_name(name);
  // The ".orvel" suffix already rules out "." and "..".
  if (file.find_first_of(std::string_view("/\0", 2)) != std::string::npos) return std::nullopt;
  return dir / file;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unicode::Decoded d = unicode::decode_utf8(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.len));
      i += d.len;
      continue;
    }
    // One replacement character per maximal ill-formed prefix: the lead byte
    // and the continuation bytes that could still have completed it.
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t len = 1;
    if (lead >= 0xC2 && lead <= 0xF4) {
      const size_t want = unicode::utf8_lead_length(lead);
      unsigned char lo = 0x80, hi = 0xBF;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
      while (len < want && i + len < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i + len]);
        if (len == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
        ++len;
      }
    }
    unicode::append_utf8(out, unicode::kReplacementChar);
    i += len;
  }
  return out;
}

}  // namespace project
