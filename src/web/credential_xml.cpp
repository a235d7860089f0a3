#include "web/credential_xml.h"

#include <pugixml.hpp>

namespace fenlio::web {

struct CredentialXml::Impl {
  pugi::xml_document doc;
  bool loaded = false;
};

CredentialXml::CredentialXml() : impl_(std::make_unique<Impl>()) {}
CredentialXml::~CredentialXml() = default;

bool CredentialXml::load(std::string_view bytes) {
  impl_->doc.reset();
  const pugi::xml_parse_result parsed = impl_->doc.load_buffer(bytes.data(), bytes.size());
  impl_->loaded = parsed.status == pugi::status_ok && impl_->doc.document_element();
  if (!impl_->loaded) impl_->doc.reset();
  return impl_->loaded;
}

int CredentialXml::childCount() const {
  if (!impl_->loaded) return 0;
  int n = 0;
  for (pugi::xml_node c = impl_->doc.document_element().first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) ++n;
  }
  return n;
}

std::string CredentialXml::childAttribute(int index, const std::string& name) const {
  if (!impl_->loaded || index < 1) return {};
  int n = 0;
  for (pugi::xml_node c = impl_->doc.document_element().first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (++n == index) return c.attribute(name.c_str()).value();
  }
  return {};
}

}  // namespace fenlio::web
