/*
 * Writes a protobuf message as proto3 JSON by walking its descriptor through reflection.
 * `appendMessage` picks and orders the fields, and `appendField` writes each name before passing
 * the value to `appendMap`, to a list loop or to `appendValue`. `appendValue` recurses into
 * `appendMessage` for sub-messages and uses `appendString` and `appendTimestamp` for strings and
 * timestamps. Any function returns false on a value it does not write, and `appendProtoJSON` then
 * cuts `out` back to its starting length, so a half-written message never remains.
 */
#include "cmd/proto_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/timestamp.pb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace cmd {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

void appendHex4(std::string& out, uint32_t unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

// The code points protobuf's printer writes as \u escapes besides the ASCII ones: the C1
// controls, and format and separator characters that are invisible or break lines.
bool escapedCodePoint(uint32_t c) {
  return (c >= 0x80 && c <= 0x9f) || c == 0xad || (c >= 0x600 && c <= 0x603) || c == 0x6dd ||
         c == 0x70f || c == 0x17b4 || c == 0x17b5 || (c >= 0x200b && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x206a && c <= 0x206f) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) ||
         (c >= 0x1d173 && c <= 0x1d17a) || c == 0xe0001 || (c >= 0xe0020 && c <= 0xe007f);
}

// A string field, valid UTF-8 as the wire guarantees; false for one that is not.
bool appendString(std::string& out, const std::string& s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case 0x7f:
          appendHex4(out, c);
          break;
        default:
          if (c < 0x20) {
            appendHex4(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // The lead byte gives the sequence length: 0xc0–0xdf gives 2, 0xe0–0xef gives 3, and 0xf0 and
    // above gives 4. A stray continuation byte (0x80–0xbf) gives 0 and fails.
    const size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    // A sequence cut off by the end of the string also fails.
    if (n == 0 || i + n > s.size()) return false;
    // `0x7f >> n` keeps the lead byte's payload bits. For `é` (0xc3 0xa9), n=2 gives the mask
    // 0x1f, so cp=0x03, and then `0x03<<6 | 0x29` = 0xe9.
    uint32_t cp = c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      // Every continuation byte must have the form 10xxxxxx.
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    if (escapedCodePoint(cp)) {
      // For example, 0xe0001 minus 0x10000 is 0xd0001; its top ten bits give 0xd800+0x340 = 0xdb40
      // and its low ten give 0xdc00+0x001 = 0xdc01.
      if (cp >= 0x10000) {  // as a surrogate pair
        appendHex4(out, 0xd800 + ((cp - 0x10000) >> 10));
        appendHex4(out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
      } else {
        appendHex4(out, cp);
      }
    } else {
      // A code point that needs no escape is copied as its original bytes.
      out.append(s, i, n);
    }
    i += n;
  }
  out += '"';
  return true;
}

// RFC 3339 in UTC with 0, 3, 6 or 9 fractional digits, within the years 1 to 9999.
bool appendTimestamp(std::string& out, const Message& message) {
  // Copies into a generated Timestamp so that seconds and nanos can be read through plain
  // accessors, whatever concrete class `message` has.
  google::protobuf::Timestamp t;
  t.CopyFrom(message);
  constexpr int64_t kMin = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  // Out-of-range seconds, or nanos outside 0..999999999, fail so that the caller's fallback
  // handles them.
  if (t.seconds() < kMin || t.seconds() > kMax || t.nanos() < 0 || t.nanos() > 999999999)
    return false;
  const std::chrono::sys_seconds at{std::chrono::seconds(t.seconds())};
  // Flooring to days also works before 1970: seconds = -1 gives the day 1969-12-31 and a time of
  // day of 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss time{at - day};
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "\"%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(time.hours().count()),
                        int(time.minutes().count()), int(time.seconds().count()));
  out.append(buf, static_cast<size_t>(n));
  // The coarsest exact precision wins: 1500000 ns is not whole milliseconds but is whole
  // microseconds, so it prints `.001500`.
  if (const int32_t nanos = t.nanos(); nanos != 0) {
    if (nanos % 1000000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03d", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06d", nanos / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09d", nanos);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  out += "Z\"";
  return true;
}

// Declared ahead because `appendValue` and `appendMessage` call each other for nested messages.
bool appendMessage(std::string& out, const Message& message);

// One value of `field`: the singular value, or element `index` of a repeated field.
bool appendValue(std::string& out, const Message& message, const FieldDescriptor* field,
                 int index) {
  const Reflection* r = message.GetReflection();
  // An index of -1 selects the singular accessors.
  const bool repeated = index >= 0;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
      // Bytes would need base64, so they are left to the fallback.
      if (field->type() == FieldDescriptor::TYPE_BYTES) return false;
      // Reflection may return a reference into `scratch`, so `scratch` has to outlive `s`.
      std::string scratch;
      const std::string& s = repeated
                                 ? r->GetRepeatedStringReference(message, field, index, &scratch)
                                 : r->GetStringReference(message, field, &scratch);
      return appendString(out, s);
    }
    case FieldDescriptor::CPPTYPE_BOOL:
      out += (repeated ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field))
                 ? "true"
                 : "false";
      return true;
    case FieldDescriptor::CPPTYPE_INT32:
      out += std::to_string(repeated ? r->GetRepeatedInt32(message, field, index)
                                     : r->GetInt32(message, field));
      return true;
    case FieldDescriptor::CPPTYPE_UINT32:
      out += std::to_string(repeated ? r->GetRepeatedUInt32(message, field, index)
                                     : r->GetUInt32(message, field));
      return true;
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_UINT64:
      // Strings in the mapping: a JSON number, read as a double, would lose digits.
      out += '"';
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_INT64) {
        out += std::to_string(repeated ? r->GetRepeatedInt64(message, field, index)
                                       : r->GetInt64(message, field));
      } else {
        out += std::to_string(repeated ? r->GetRepeatedUInt64(message, field, index)
                                       : r->GetUInt64(message, field));
      }
      out += '"';
      return true;
    case FieldDescriptor::CPPTYPE_ENUM: {
      const int number = repeated ? r->GetRepeatedEnumValue(message, field, index)
                                  : r->GetEnumValue(message, field);
      // NullValue is printed as JSON null by the mapping, which is not written here.
      if (field->enum_type()->full_name() == "google.protobuf.NullValue") return false;
      const auto* value = field->enum_type()->FindValueByNumber(number);
      // A number the schema has no name for is written bare.
      if (value != nullptr) {
        out += '"' + value->name() + '"';
      } else {
        out += std::to_string(number);
      }
      return true;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return appendMessage(out, repeated ? r->GetRepeatedMessage(message, field, index)
                                         : r->GetMessage(message, field));
    default:  // float and double: their shortest forms are protobuf's own
      return false;
  }
}

// A map field as an object of its entries, in the map's own order as the wire has it; keys
// are strings whatever their type.
bool appendMap(std::string& out, const Message& message, const FieldDescriptor* field) {
  const Reflection* r = message.GetReflection();
  const FieldDescriptor* key = field->message_type()->map_key();
  const FieldDescriptor* value = field->message_type()->map_value();
  out += '{';
  // Map entries are read as a repeated field of key/value entry messages.
  const int size = r->FieldSize(message, field);
  for (int i = 0; i < size; ++i) {
    if (i > 0) out += ',';
    const Message& entry = r->GetRepeatedMessage(message, field, i);
    const size_t start = out.size();
    if (!appendValue(out, entry, key, -1)) return false;
    // A string key already begins with a quote, and so does a 64-bit key, which `appendValue`
    // quotes itself. Other keys are wrapped, so the key 7 becomes `"7"`.
    if (out[start] != '"') {  // a number or a boolean, quoted as a key
      out.insert(start, 1, '"');
      out += '"';
    }
    out += ':';
    if (!appendValue(out, entry, value, -1)) return false;
  }
  out += '}';
  return true;
}

bool wellKnown(const Descriptor* type) {
  // A type counts as well-known when its descriptor's file path lies under `google/protobuf/`.
  return type->file()->name().starts_with("google/protobuf/");
}

bool appendField(std::string& out, const Message& message, const FieldDescriptor* field) {
  out += '"';
  // `json_name` gives the lowerCamelCase form of the field name.
  out += field->json_name();
  out += "\":";
  if (field->is_map()) return appendMap(out, message, field);
  if (!field->is_repeated()) return appendValue(out, message, field, -1);
  out += '[';
  const int size = message.GetReflection()->FieldSize(message, field);
  for (int k = 0; k < size; ++k) {
    if (k > 0) out += ',';
    if (!appendValue(out, message, field, k)) return false;
  }
  out += ']';
  return true;
}

bool appendMessage(std::string& out, const Message& message) {
  const Descriptor* type = message.GetDescriptor();
  if (wellKnown(type)) {
    // Timestamp is the only well-known type written; every other one returns false.
    return type->full_name() == "google.protobuf.Timestamp" && appendTimestamp(out, message);
  }
  const Reflection* r = message.GetReflection();
  // protobuf's printer lays out the fields in declaration order, except that fields of the
  // well-known types follow all others, in the order of their numbers.
  std::vector<const FieldDescriptor*> fields, last;
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    // Fields that track presence (messages, oneofs, optional) appear only when set.
    if (!field->is_repeated() && field->has_presence() && !r->HasField(message, field)) continue;
    // Only non-map message fields of well-known types are moved to the end.
    const bool known = field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !field->is_map() &&
                       wellKnown(field->message_type());
    (known ? last : fields).push_back(field);
  }
  // Moved fields are sorted by field number before being appended after the others.
  std::ranges::sort(last, {}, &FieldDescriptor::number);
  fields.insert(fields.end(), last.begin(), last.end());
  out += '{';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    if (!appendField(out, message, fields[i])) return false;
  }
  out += '}';
  return true;
}

}  // namespace

bool appendProtoJSON(const Message& message, std::string& out) {
  // Remembers where this message starts, so that a failure anywhere in the recursion can be
  // undone.
  const size_t size = out.size();
  if (appendMessage(out, message)) return true;
  out.resize(size);
  return false;
}

}  // namespace cmd
