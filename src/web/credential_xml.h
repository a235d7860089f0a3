#pragma once
// The small XML reader of the credential document: how many child elements
// the root has, and an attribute of the i-th of them.
#include <memory>
#include <string>
#include <string_view>

namespace fenlio::web {

class CredentialXml {
 public:
  CredentialXml();
  ~CredentialXml();
  CredentialXml(const CredentialXml&) = delete;
  CredentialXml& operator=(const CredentialXml&) = delete;

  // False (and an empty document) when the bytes are not a well-formed document.
  bool load(std::string_view bytes);
  // Child elements of the root element; 0 without a document.
  int childCount() const;
  // Attribute `name` of child `index` (from 1); empty when either is missing.
  std::string childAttribute(int index, const std::string& name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fenlio::web
