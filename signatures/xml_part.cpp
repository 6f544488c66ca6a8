#include "signatures/xml_part.h"

#include <mutex>

#include <libxml/parser.h>

namespace signatures::xml {
namespace {

std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

ov::Result<Document> parse(std::string_view bytes, std::size_t maxBytes) {
    // libxml2 sets up its global state once before parsers run on several
    // threads (one bound call per file).
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    if (bytes.size() > maxBytes) return ov::Error("XML 过大（上限 " + std::to_string(maxBytes >> 20) + " MB）");
    // Refused before parsing: a DOCTYPE could declare entities.
    if (bytes.find("<!DOCTYPE") != std::string_view::npos || bytes.find("<!ENTITY") != std::string_view::npos)
        return ov::Error("XML 含有 DOCTYPE");
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return ov::Error("XML 格式不正确");
    Document out(doc);
    if (doc->intSubset || !xmlDocGetRootElement(doc)) return ov::Error("XML 格式不正确");
    return out;
}

xmlNode* root(const Document& doc) { return xmlDocGetRootElement(doc.get()); }

std::vector<xmlNode*> children(xmlNode* node, std::string_view localName) {
    std::vector<xmlNode*> out;
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && localName == reinterpret_cast<const char*>(c->name)) out.push_back(c);
    return out;
}

xmlNode* child(xmlNode* node, std::string_view localName) {
    auto list = children(node, localName);
    return list.empty() ? nullptr : list.front();
}

std::string text(xmlNode* node) {
    if (!node) return {};
    xmlChar* content = xmlNodeGetContent(node);
    std::string out = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return trimmed(out);
}

std::string attribute(xmlNode* node, const char* name) {
    if (!node) return {};
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return trimmed(out);
}

}  // namespace signatures::xml
