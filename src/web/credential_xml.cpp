#include "web/credential_xml.h"

#include <pugixml.hpp>
#include <vector>

namespace fenlio::web {

struct CredentialXml::Impl {
  pugi::xml_document doc;
  // The root's child elements in order, found once, so that reading every
  // pair takes one pass over the document and not one walk per pair.
  std::vector<pugi::xml_node> children;
};

CredentialXml::CredentialXml() : impl_(std::make_unique<Impl>()) {}
CredentialXml::~CredentialXml() = default;

bool CredentialXml::load(std::string_view bytes) {
  impl_->doc.reset();
  impl_->children.clear();
  const pugi::xml_parse_result parsed = impl_->doc.load_buffer(bytes.data(), bytes.size());
  if (parsed.status != pugi::status_ok || !impl_->doc.document_element()) {
    impl_->doc.reset();
    return false;
  }
  for (pugi::xml_node c = impl_->doc.document_element().first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) impl_->children.push_back(c);
  }
  return true;
}

int CredentialXml::childCount() const { return static_cast<int>(impl_->children.size()); }

std::string CredentialXml::childAttribute(int index, const std::string& name) const {
  if (index < 1 || index > childCount()) return {};
  return impl_->children[static_cast<std::size_t>(index - 1)].attribute(name.c_str()).value();
}

}  // namespace fenlio::web
