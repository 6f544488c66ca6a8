#pragma once
// The few XML reads the OFD seal check needs, over libxml2: a part is parsed
// only within the size limit and without a DOCTYPE (no entities, no network).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "clientlib/auth/error.h"

namespace signatures::xml {

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Document = std::unique_ptr<xmlDoc, DocFree>;

ov::Result<Document> parse(std::string_view bytes, std::size_t maxBytes);

xmlNode* root(const Document& doc);
// Child elements with this local name (namespace prefixes ignored).
std::vector<xmlNode*> children(xmlNode* node, std::string_view localName);
xmlNode* child(xmlNode* node, std::string_view localName);
std::string text(xmlNode* node);  // trimmed
std::string attribute(xmlNode* node, const char* name);

}  // namespace signatures::xml
