#include "VEKMsgCatalog.h"

#include <cstring>
#include <filesystem>

#include "FrameworkDataDir.h"

namespace {

// A catalog is a handful of lines; refusing anything larger keeps a stray
// file from being read into memory whole.
constexpr std::size_t kMaxCatalogBytes = 1 << 20;
constexpr std::size_t kMaxNameLength = 128;

// Catalog and language names become part of a file name: only plain names,
// so that no name can reach outside the catalog directories.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength || name[0] == '.')
    return false;
  if (name.find("..") != std::string::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// "\n", "\t" and "\\" stand for themselves; any other backslash is kept as
// written so a stray one does not eat the next character.
std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool ReadCatalogFile(const std::string& path,
                     std::map<std::string, std::string>& messages) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::string contents;
  if (!VEKFrameworkReadDataFile(path, kMaxCatalogBytes, contents)) return false;
  if (contents.compare(0, 3, "\xEF\xBB\xBF") == 0) contents.erase(0, 3);

  std::map<std::string, std::string> parsed;
  VEKFrameworkForEachLine(contents, [&](const std::string& line) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') return;
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string::npos) return;  // not a message line
    const std::string key = Trim(trimmed.substr(0, equals));
    if (key.empty()) return;
    parsed[key] = Unescape(Trim(trimmed.substr(equals + 1)));
  });
  messages = std::move(parsed);
  return true;
}

}  // namespace

VEKMsg::VEKMsg() : found_(false) {}
VEKMsg::VEKMsg(const VEKUnicodeString& text, bool found)
    : text_(text), found_(found) {}
VEKMsg::VEKMsg(const VEKMsg& other) = default;
VEKMsg& VEKMsg::operator=(const VEKMsg& other) = default;
VEKMsg::~VEKMsg() = default;

int VEKMsg::IsEmpty() const { return (!found_ || text_.IsEmpty()) ? 1 : 0; }

VEKUnicodeString VEKMsg::BuildMessage(const void* parameters) const {
  if (!found_) return VEKUnicodeString();
  if (parameters == nullptr) return text_;
  const auto* values = static_cast<const char* const*>(parameters);
  int count = 0;
  while (count < 9 && values[count] != nullptr) ++count;
  const std::string& text = text_.str();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      if (next >= '1' && next <= '9') {
        const int index = next - '1';
        if (index < count) out += values[index];
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return VEKUnicodeString(out);
}

VEKMsgCatalog::VEKMsgCatalog() : loaded_(false) {}
VEKMsgCatalog::~VEKMsgCatalog() = default;

int VEKMsgCatalog::LoadMsgCatalog(const VEKString& name, const char* language) {
  messages_.clear();
  loaded_ = false;
  if (!IsPlainName(name.str())) return 0;
  std::vector<std::string> fileNames;
  if (language != nullptr && language[0] != '\0') {
    if (!IsPlainName(language)) return 0;
    fileNames.push_back(name.str() + "." + language + ".cat");
  }
  fileNames.push_back(name.str() + ".cat");

  // The language's own catalog anywhere beats the default one; among
  // directories the first wins, so a test or host setting shadows the
  // installed copy.
  const std::vector<std::string> dirs = VEKFrameworkDataSearchPath("catalogs");
  for (const std::string& fileName : fileNames) {
    for (const std::string& dir : dirs) {
      if (ReadCatalogFile(dir + "/" + fileName, messages_)) {
        loaded_ = true;
        return 1;
      }
    }
  }
  return 0;
}

VEKMsg VEKMsgCatalog::GetCatalogMsg(const VEKString& key) const {
  if (!loaded_) return VEKMsg();
  const auto it = messages_.find(key.str());
  if (it == messages_.end()) return VEKMsg();
  return VEKMsg(VEKUnicodeString(it->second), true);
}
