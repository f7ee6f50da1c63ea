/// @file
/// Message catalogs.
#pragma once

#include <map>
#include <string>

#include "VEKString.h"
#include "VEKUnicodeString.h"

/// One message of a catalog: its text, and whether its key was found.
class VEKMsg {
 public:
  VEKMsg();
  /// A message with `text`; `found` false marks a missing key.
  VEKMsg(const VEKUnicodeString& text, bool found);
  /// @name Copying
  ///@{

  /// Messages are values: copies are independent.
  VEKMsg(const VEKMsg& other);
  VEKMsg& operator=(const VEKMsg& other);
  ///@}
  ~VEKMsg();

  /// Non-zero when the key was missing or its text is empty.
  int IsEmpty() const;
  /// The text with its parameters substituted; the library passes null (no
  /// parameters), which gives the text as it stands. Otherwise `parameters`
  /// points to an array of `const char*` ended by a null entry: "%1".."%9" in
  /// the text take the first to ninth entry (nothing when absent) and "%%"
  /// gives '%'. A missing key builds the empty text.
  VEKUnicodeString BuildMessage(const void* parameters = nullptr) const;

 private:
  VEKUnicodeString text_;
  bool found_;
};

/// Message catalogs: user-visible texts by key.
///
/// A catalog named N is the text file "N.cat" (UTF-8; lines "Key = text";
/// '#' starts a comment line; "\n", "\t" and "\\" escapes in the text; blanks
/// around key and text are dropped; a later line wins over an earlier one with
/// the same key). It is looked up first in the directories named by the
/// environment variable VEK_CATALOG_PATH (separated by ':'; a test or host
/// setting of the framework, never read by the audio library itself), then in
/// the framework's installed catalog directory, found relative to the
/// framework library itself so that an installed or build-tree copy works
/// without any setting. N must be a plain name (no '/', '\\', "..", leading
/// '.', or control characters); any other name is refused.
///
/// Thread-safe: catalogs are loaded per object; no shared mutable state.
class VEKMsgCatalog {
 public:
  VEKMsgCatalog();
  ~VEKMsgCatalog();

  /// Loads catalog `name` ("VEKMMediaAudioStream"); `language` null means the
  /// default language, otherwise "N.<language>.cat" is preferred over "N.cat"
  /// (the language must be a plain name too). Returns non-zero when it
  /// loaded, 0 otherwise (and the catalog is then empty).
  int LoadMsgCatalog(const VEKString& name, const char* language = nullptr);
  /// The message of `key`; an empty message when the key is missing or no
  /// catalog is loaded.
  VEKMsg GetCatalogMsg(const VEKString& key) const;

 private:
  std::map<std::string, std::string> messages_;
  bool loaded_;
};
