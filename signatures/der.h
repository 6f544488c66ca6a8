#pragma once
// A reader of DER (the encoding of certificates, CMS and the seal
// structures) that checks a whole structure against its limits before any of
// it is used: every length inside the bytes, nesting and element count
// bounded. Values are views into the caller's bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clientlib/auth/error.h"

namespace signatures::der {

struct Limits {
    std::size_t maxBytes = std::size_t{4} << 20;  // one structure
    int maxDepth = 24;
    std::size_t maxElements = 20000;
};

// Universal tags the seal structures use.
enum Tag : unsigned {
    kBoolean = 0x01,
    kInteger = 0x02,
    kBitString = 0x03,
    kOctetString = 0x04,
    kNull = 0x05,
    kOid = 0x06,
    kUtf8String = 0x0c,
    kSequence = 0x30,
    kSet = 0x31,
    kPrintableString = 0x13,
    kIa5String = 0x16,
    kUtcTime = 0x17,
    kGeneralizedTime = 0x18,
};

struct Element {
    unsigned char tag = 0;     // the identifier octet (class, constructed bit, low tag number)
    std::string_view whole;    // identifier, length and value
    std::string_view value;    // the contents octets

    bool constructed() const { return (tag & 0x20) != 0; }
    bool isContext(unsigned number) const { return (tag & 0xc0) == 0x80 && (tag & 0x1f) == number; }
};

// Checks that `bytes` hold exactly one well-formed DER element (or, with
// `allowTrailing`, one followed by anything, e.g. the zero padding of a PDF
// signature's /Contents) within the limits; walks every constructed element.
// The error is the cause for the user ("签名数据格式不正确: …").
ov::Result<Element> parse(std::string_view bytes, const Limits& limits = {}, bool allowTrailing = false);

// The elements directly inside a constructed element (already checked by
// parse()).
std::vector<Element> children(const Element& element);

// Integer value of a small INTEGER (up to 8 bytes), or -1.
long long smallInteger(const Element& element);
// Dotted text of an OBJECT IDENTIFIER, "" when malformed.
std::string oidText(const Element& element);
// The bytes of a BIT STRING without its unused-bits octet ("" when not whole bytes).
std::string_view bitStringBytes(const Element& element);

}  // namespace signatures::der
