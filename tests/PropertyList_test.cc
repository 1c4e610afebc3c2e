/*
 * Holds the property list reader and writer against Python's plistlib, against the plist parser
 * library and against lists laid out byte by byte. BinaryList builds the last kind, so that a test
 * can put one wrong reference, offset, count or length into an otherwise complete list. The
 * shortcuts for arrays of strings, writeBinaryStringArray and readStringArray, must agree with the
 * general writer and reader in bytes, strings and refusals. Limits on nesting and object count are
 * tried at the bound and one past it. Random damage comes from generators with fixed seeds, so the
 * same edits are drawn on each run.
 */
#include "Platform/PropertyList.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Platform/PropertyListXml.h"
#include "Platform/Text.h"
#include "support/BinaryPropertyListWriter.h"
#include "support/Python.h"
#include "support/TempFolder.h"
#include "support/XmlPropertyList.h"

namespace {

using Kind = PropertyListValue::Kind;

// Writes the low size bytes of value, highest first: bigEndian(5, 4) gives 00 00 00 05. Higher
// bytes are cut off without notice, so the value has to fit. size may be at most 8, since a larger
// one would shift the 64-bit value by its full width.
std::string bigEndian(uint64_t value, unsigned size) {
  std::string bytes(size, '\0');
  for (unsigned i = 0; i < size; ++i) bytes[size - 1 - i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// A binary list laid out by hand from its objects, object 0 the root. The
// trailer's fields can be overridden to make broken lists.
struct BinaryList {
  // Each entry is the complete bytes of one object, marker included. References inside it are
  // indexes into this vector.
  std::vector<std::string> objects;
  // Set this before calling ref(): references are turned into bytes at once, while the trailer
  // takes the value found when bytes() runs.
  unsigned refSize = 4;
  unsigned offsetSize = 4;
  // This and tableOffset change what the trailer claims; the table is still written in full, right
  // after the objects.
  std::optional<uint64_t> objectCount;
  std::optional<uint64_t> tableOffset;
  std::optional<uint64_t> badOffset;  // the offset written for the last object

  std::string ref(uint64_t index) const { return bigEndian(index, refSize); }

  // Lays out 8 bytes of header, the objects back to back, the offset table, and a 32-byte trailer:
  // 6 zeros, the two sizes, then object count, root index and table offset in 8 bytes each. A
  // single "\xA0" lies at offset 8, its 4-byte table entry at 9, and the list takes 45 bytes.
  std::string bytes() const {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& object : objects) {
      // Offsets count from the start of the list, header included, so the first is 8.
      offsets.push_back(out.size());
      out += object;
    }
    // Needs at least one object, as it overwrites the last entry.
    if (badOffset) offsets.back() = *badOffset;
    uint64_t table = out.size();
    for (uint64_t offset : offsets) out += bigEndian(offset, offsetSize);
    out += std::string(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize);
    out += bigEndian(objectCount.value_or(objects.size()), 8);
    out += bigEndian(0, 8);
    out += bigEndian(tableOffset.value_or(table), 8);
    return out;
  }
};

// Arrays nested depth deep, the innermost one empty.
std::string nestedBinaryArrays(size_t depth) {
  // Object i refers to object i + 1, and the last is an empty array: a depth of 3 gives three
  // objects. Comparing i + 1 with depth avoids the wrap that depth - 1 would have at 0, so a depth
  // of 0 gives the same list as 1.
  BinaryList list;
  for (size_t i = 0; i + 1 < depth; ++i)
    list.objects.push_back(std::string("\xA1") + list.ref(i + 1));
  list.objects.push_back("\xA0");
  return list.bytes();
}

// A depth of 0 gives a plist element with nothing in it, which the nesting test uses to find where
// the first array tag begins.
std::string nestedXmlArrays(size_t depth) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (size_t i = 0; i < depth; ++i) xml += "<array>";
  for (size_t i = 0; i < depth; ++i) xml += "</array>";
  return xml + "</plist>";
}

// Follows the first items down in a loop and counts the value it starts from, so [] is 1 and [[]]
// is 2. A scalar inside an array counts as a level as well.
size_t depthOf(const PropertyListValue& value) {
  size_t depth = 1;
  for (const PropertyListValue* v = &value; v->is(Kind::Array) && !v->array.empty();
       v = &v->array[0]) {
    ++depth;
  }
  return depth;
}

// Python writes this as binary when the argument is "binary" and as XML otherwise. The raw string
// leaves the backslash escapes for Python to read. The read test counts the 11 keys, so a new key
// means changing that number too.
const char* kPythonDocument = R"(
import datetime, plistlib, sys
doc = {'text': 'Gr\u00fcn \U0001F600', 'minusOne': -1, 'max': 2**63 - 1, 'min': -2**63,
       'real': 1.5, 'yes': True, 'no': False, 'data': b'\x00\x01\xff',
       'list': [1, 'x', [[]]], 'date': datetime.datetime(2020, 1, 1), 'empty': {}}
form = plistlib.FMT_BINARY if sys.argv[1] == 'binary' else plistlib.FMT_XML
sys.stdout.buffer.write(plistlib.dumps(doc, fmt=form))
)";

TEST(PropertyListTest, ReadsWhatAnotherWriterWroteInBothFormats) {
  for (const char* form : {"binary", "xml"}) {
    SCOPED_TRACE(form);
    auto bytes = runPython(kPythonDocument, {form});
    ASSERT_TRUE(bytes);
    auto read = readPropertyList(*bytes);
    ASSERT_TRUE(read) << read.error().description;
    const PropertyListValue& doc = read.value();
    ASSERT_TRUE(doc.is(Kind::Dictionary));
    EXPECT_EQ(doc.dictionary.size(), 11u);
    ASSERT_TRUE(doc.find("text") && doc.find("text")->is(Kind::String));
    EXPECT_EQ(doc.find("text")->string, "Gr\xC3\xBCn \xF0\x9F\x98\x80");
    // The parser holds integers unsigned; they must come back signed.
    EXPECT_EQ(doc.find("minusOne")->integer, -1);
    EXPECT_EQ(doc.find("max")->integer, INT64_MAX);
    EXPECT_EQ(doc.find("min")->integer, INT64_MIN);
    EXPECT_TRUE(doc.find("minusOne")->is(Kind::Integer));
    EXPECT_TRUE(doc.find("real")->is(Kind::Real));
    EXPECT_EQ(doc.find("real")->real, 1.5);
    EXPECT_TRUE(doc.find("yes")->is(Kind::Boolean) && doc.find("yes")->boolean);
    EXPECT_TRUE(doc.find("no")->is(Kind::Boolean) && !doc.find("no")->boolean);
    EXPECT_TRUE(doc.find("data")->is(Kind::Data));
    EXPECT_EQ(doc.find("data")->string, std::string("\x00\x01\xff", 3));
    // Dates have no kind of their own: one is kept as Other instead of making the whole read fail.
    EXPECT_TRUE(doc.find("date")->is(Kind::Other));
    const PropertyListValue& list = *doc.find("list");
    ASSERT_TRUE(list.is(Kind::Array));
    ASSERT_EQ(list.array.size(), 3u);
    EXPECT_EQ(list.array[0].integer, 1);
    EXPECT_EQ(list.array[1].string, "x");
    EXPECT_EQ(depthOf(list.array[2]), 2u);
    EXPECT_TRUE(doc.find("empty")->is(Kind::Dictionary));
    // An absent key gives a null pointer, so find() must be checked wherever the key may be
    // missing.
    EXPECT_FALSE(doc.find("absent"));
  }
}

TEST(PropertyListTest, WritesBinaryVersionOneThatAnotherReaderReads) {
  using V = PropertyListValue;
  // The kind tells which field holds the value, so the two are set together. Data keeps its bytes
  // in the string field.
  V real;
  real.kind = Kind::Real;
  real.real = -2.25;
  V yes;
  yes.kind = Kind::Boolean;
  yes.boolean = true;
  V data;
  data.kind = Kind::Data;
  data.string = std::string("\x00\x7f", 2);
  V doc = V::makeDictionary({
      {"strings", V::makeArray({V::makeString("Red\n6"), V::makeString("Gr\xC3\xBCn\n2"),
                                V::makeString("\xF0\x9F\x98\x80"), V::makeString("")})},
      {"integers", V::makeArray({V::makeInteger(-1), V::makeInteger(INT64_MIN),
                                 V::makeInteger(INT64_MAX), V::makeInteger(300)})},
      {"others", V::makeArray({real, yes, data, V::makeArray({}), V::makeDictionary({})})},
  });
  auto bytes = writeBinaryPropertyList(doc);
  ASSERT_TRUE(bytes) << bytes.error().description;
  EXPECT_EQ(bytes.value().substr(0, 8), "bplist00");

  TempFolder folder;
  // Sorting makes the output independent of the order of the keys, and ascii() keeps it
  // independent of the output encoding.
  auto printed = runPython(R"(
import plistlib, sys
doc = plistlib.loads(open(sys.argv[1], 'rb').read(), fmt=plistlib.FMT_BINARY)
print(ascii(sorted(doc.items())))
)",
                           {folder.write("written.plist", bytes.value())});
  ASSERT_TRUE(printed);
  EXPECT_EQ(*printed,
            "[('integers', [-1, -9223372036854775808, 9223372036854775807, 300]), "
            "('others', [-2.25, True, b'\\x00\\x7f', [], {}]), "
            "('strings', ['Red\\n6', 'Gr\\xfcn\\n2', '\\U0001f600', ''])]\n");

  auto back = readPropertyList(bytes.value());
  ASSERT_TRUE(back);
  EXPECT_EQ(back.value().find("integers")->array[1].integer, INT64_MIN);
}

// Every size the format has for counts, integers, object references and
// offsets, each on both sides of its limit.
TEST(PropertyListTest, WritesEverySizeThatAnotherReaderReads) {
  using V = PropertyListValue;
  // Repeats a unit that may take several bytes: text(15, "\xC3\xA9") is 15 characters in 30 bytes.
  auto text = [](size_t n, const std::string& unit) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  // The low four bits of a marker hold counts up to 14; from 15 on, the count follows as an
  // integer of its own. The document has a string, a data value, an array and a dictionary of
  // exactly 15, and strings of 14 and 16 around them.
  V data15;
  data15.kind = Kind::Data;
  data15.string = std::string(15, '\x01');
  // 70000 bytes push later offsets past 65535, beyond what two bytes can hold.
  V big;
  big.kind = Kind::Data;
  big.string = std::string(70000, '\x02');
  std::vector<V> fifteen, many;
  std::vector<V::Entry> entries;
  for (int i = 0; i < 15; ++i) {
    fifteen.push_back(V::makeInteger(i));
    entries.push_back({std::string("k").append(std::to_string(100 + i)), V::makeInteger(i)});
  }
  // 300 different strings bring the object count past 255, so one byte no longer holds every
  // reference.
  for (int i = 0; i < 300; ++i) {
    many.push_back(V::makeString(std::string("s").append(std::to_string(i))));
  }
  V doc = V::makeDictionary({
      {"counts", V::makeArray({V::makeString(text(14, "a")), V::makeString(text(15, "a")),
                               V::makeString(text(16, "a")), V::makeString(text(15, "\xC3\xA9")),
                               V::makeString("Gr\xC3\xBCn \xF0\x9F\x98\x80"), data15,
                               V::makeArray(fifteen)})},
      {"integers",
       V::makeArray({V::makeInteger(0), V::makeInteger(255), V::makeInteger(256),
                     V::makeInteger(65535), V::makeInteger(65536), V::makeInteger(4294967295),
                     V::makeInteger(4294967296), V::makeInteger(-1)})},
      {"dictionary", V::makeDictionary(entries)},
      {"many", V::makeArray(many)},
      {"big", big},
  });
  auto bytes = writeBinaryPropertyList(doc);
  ASSERT_TRUE(bytes) << bytes.error().description;

  TempFolder folder;
  // The expected document is spelled out again in Python, so a change to doc has to be made in
  // both places. On a mismatch the script prints the keys whose values differ.
  auto printed = runPython(R"(
import plistlib, sys
doc = plistlib.loads(open(sys.argv[1], 'rb').read(), fmt=plistlib.FMT_BINARY)
want = {
    'counts': ['a' * 14, 'a' * 15, 'a' * 16, '\u00e9' * 15, 'Gr\u00fcn \U0001F600', b'\x01' * 15,
               list(range(15))],
    'integers': [0, 255, 256, 65535, 65536, 4294967295, 4294967296, -1],
    'dictionary': {'k%d' % (100 + i): i for i in range(15)},
    'many': ['s%d' % i for i in range(300)],
    'big': b'\x02' * 70000,
}
print('same' if doc == want else 'differs: %r' % sorted(k for k in want if doc.get(k) != want[k]))
)",
                           {folder.write("sizes.plist", bytes.value())});
  ASSERT_TRUE(printed);
  EXPECT_EQ(*printed, "same\n");

  auto back = readPropertyList(bytes.value());
  ASSERT_TRUE(back) << back.error().description;
  // The last of the 300 strings is reached through a reference wider than one byte.
  EXPECT_EQ(back.value().find("many")->array[299].string, "s299");
  EXPECT_EQ(back.value().find("counts")->array[4].string, "Gr\xC3\xBCn \xF0\x9F\x98\x80");
}

TEST(PropertyListTest, WriterRefusesWhatTheFormatCannotCarry) {
  using V = PropertyListValue;
  V other;
  struct Case {
    const char* label;
    V value;
  } cases[] = {
      {"invalid UTF-8", V::makeArray({V::makeString("a\xff\xfe"
                                                    "b")})},
      {"truncated UTF-8", V::makeArray({V::makeString("a\xC3")})},
      {"surrogates as a pair of sequences",
       V::makeArray({V::makeString("\xED\xA0\xBD\xED\xB8\x80")})},
      {"bad key", V::makeDictionary({{"k\xff", V::makeInteger(1)}})},
      {"other", V::makeArray({other})},
  };
  // The bad value lies inside an array or a dictionary in all five cases, so the refusal has to
  // come up from an item or a key to the whole write.
  for (const auto& c : cases) EXPECT_FALSE(writeBinaryPropertyList(c.value)) << c.label;
  // U+0000 and lone surrogates are carried (see Text.h).
  for (const std::string& text : {std::string("Red\0\n6", 6), std::string("a\xED\xA0\x80")}) {
    auto written = writeBinaryPropertyList(V::makeArray({V::makeString(text)}));
    ASSERT_TRUE(written) << text;
    auto read = readPropertyList(written.value());
    ASSERT_TRUE(read && read.value().array.size() == 1) << text;
    EXPECT_EQ(read.value().array[0].string, text);
  }

  // One level to start with and kMaxPropertyListDepth - 1 more from the loop put this exactly at
  // the bound. Wrapping it once more goes past it.
  V deep = V::makeArray({});
  for (int i = 1; i < kMaxPropertyListDepth; ++i) deep = V::makeArray({deep});
  EXPECT_TRUE(writeBinaryPropertyList(deep));
  EXPECT_FALSE(writeBinaryPropertyList(V::makeArray({deep})));
}

TEST(PropertyListTest, RepeatedKeysKeepTheLastValue) {
  auto read =
      readPropertyList(xmlPropertyList("<dict><key>a</key><integer>1</integer><key>b</key><true/>"
                                       "<key>a</key><integer>2</integer></dict>"));
  ASSERT_TRUE(read);
  // Three entries under two keys leave two: the second "a" takes the place of the first instead of
  // standing beside it.
  EXPECT_EQ(read.value().dictionary.size(), 2u);
  EXPECT_EQ(read.value().find("a")->integer, 2);
}

TEST(PropertyListTest, RefusesBytesThatAreNoPropertyList) {
  BinaryList cycle;  // an array that holds itself
  cycle.objects = {std::string("\xA1") + cycle.ref(0)};
  BinaryList outOfRange;
  // Refers to object 5 in a list of one object.
  outOfRange.objects = {std::string("\xA1") + outOfRange.ref(5)};
  BinaryList offsetOutside;
  offsetOutside.objects = {std::string("\xA1") + offsetOutside.ref(1),
                           "\x51"
                           "a"};
  // The offset goes to the last object, the string, and points 1 MiB into a list of 55 bytes.
  offsetOutside.badOffset = 1u << 20;
  BinaryList countTooLarge;
  countTooLarge.objects = {"\xA0"};
  // The table for so many objects would be far longer than the list itself.
  countTooLarge.objectCount = uint64_t{1} << 60;
  BinaryList tableOutside;
  tableOutside.objects = {"\xA0"};
  tableOutside.tableOffset = uint64_t{1} << 40;
  BinaryList stringPastEnd;  // claims 14 characters, has 1
  stringPastEnd.objects = {
      "\x5E"
      "a"};
  BinaryList longLengthPastEnd;
  // The array's count follows its marker as an 8-byte integer, here 2^62. At 4 bytes a reference
  // that makes 2^64 bytes, which wraps to 0 in 64 bits, so a length check that merely multiplies
  // would let it pass.
  longLengthPastEnd.objects = {std::string("\xAF\x13") + bigEndian(uint64_t{1} << 62, 8)};

  // Builds a dictionary of one pair with the value 1. The key is given as the raw bytes of its
  // object, which allows a number or text holding U+0000 in its place.
  auto dictionary = [](const std::string& key) {
    BinaryList list;
    list.objects = {std::string("\xD1") + list.ref(1) + list.ref(2), key, "\x10\x01"};
    return list.bytes();
  };

  // The cases below cut this list, the first of them by exactly the 32 bytes of the trailer.
  auto binary = runPython(kPythonDocument, {"binary"});
  ASSERT_TRUE(binary);

  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "Red\n6"},
      {"magic only", "bplist00"},
      {"magic and zeros", std::string("bplist00") + std::string(40, '\0')},
      {"binary without its trailer", binary->substr(0, binary->size() - 32)},
      {"binary cut short", binary->substr(0, binary->size() / 2)},
      {"reference loop", cycle.bytes()},
      {"reference out of range", outOfRange.bytes()},
      {"offset outside", offsetOutside.bytes()},
      {"object count too large", countTooLarge.bytes()},
      {"offset table outside", tableOutside.bytes()},
      {"string past the end", stringPastEnd.bytes()},
      {"long length past the end", longLengthPastEnd.bytes()},
      {"number as key", dictionary("\x10\x07")},
      {"text not UTF-8", xmlPropertyList("<array><string>a\xFF</string></array>")},
      {"key not UTF-8", xmlPropertyList("<dict><key>a\xC3</key><true/></dict>")},
      {"lone surrogate", xmlPropertyList("<string>&#xD800;</string>")},
      {"unclosed XML", xmlPropertyList("<array><string>a</string>")},
      {"mismatched XML", xmlPropertyList("<array></dict>")},
      {"XML tag soup", "<plist><array><string>"},
  };
  for (const auto& c : cases) EXPECT_FALSE(readPropertyList(c.bytes)) << c.label;

  // Keys holding U+0000 are read whole.
  for (const std::string& key : {std::string("\x53"
                                             "a\0b",
                                             4),
                                 std::string("\x62\x00\xFC\x00\x00", 5)}) {
    auto read = readPropertyList(dictionary(key));
    ASSERT_TRUE(read) << read.error().description;
    ASSERT_EQ(read.value().dictionary.size(), 1u);
    // Both keys take three bytes as UTF-8. The first is a, U+0000, b; the second is two UTF-16
    // units, U+00FC in two bytes and U+0000 in one.
    EXPECT_EQ(read.value().dictionary[0].key.size(), 3u);
    EXPECT_NE(read.value().dictionary[0].key.find('\0'), std::string::npos);
  }
}

// The parser library ends an ASCII string at a NUL byte and garbles the XML
// text after one: binary lists are read whole by our own reader, XML holding
// a NUL byte is refused rather than read as other text.
TEST(PropertyListTest, TextHoldingNulIsReadAsStoredOrRefused) {
  // The explicit length keeps what follows the NUL, where a string made from the bare literal
  // would end. It counts one marker byte and five characters.
  const std::string ascii("\x55Wo\0rk", 6);
  BinaryList root;
  root.objects = {ascii};
  BinaryList item;
  item.objects = {std::string("\xA1") + item.ref(1), ascii};
  const std::string xmlText("<array><string>Wo\0rk</string></array>", 38);
  struct Case {
    const char* label;
    std::string bytes;
  } refused[] = {
      {"XML text", xmlPropertyList(xmlText)},
      {"XML followed by NUL", xmlPropertyList("<array/>") + std::string(1, '\0')},
  };
  for (const auto& c : refused) EXPECT_FALSE(readPropertyList(c.bytes)) << c.label;

  auto rootRead = readPropertyList(root.bytes());
  ASSERT_TRUE(rootRead) << rootRead.error().description;
  EXPECT_EQ(rootRead.value().string, std::string("Wo\0rk", 5));
  auto itemRead = readPropertyList(item.bytes());
  ASSERT_TRUE(itemRead) << itemRead.error().description;
  ASSERT_EQ(itemRead.value().array.size(), 1u);
  EXPECT_EQ(itemRead.value().array[0].string, std::string("Wo\0rk", 5));

  BinaryList utf16;
  // A UTF-16 string of three units, W, U+0000 and k, which must come back as three bytes.
  utf16.objects = {std::string("\xA1") + utf16.ref(1), std::string("\x63\0W\0\0\0k", 7)};
  auto read = readPropertyList(utf16.bytes());
  ASSERT_TRUE(read) << read.error().description;
  ASSERT_EQ(read.value().array.size(), 1u);
  EXPECT_EQ(read.value().array[0].string, std::string("W\0k", 3));
}

// UTF-16 strings keep every code unit: the empty string, and surrogates
// without their partners in the generalized form; written back, the same
// units come out.
TEST(PropertyListTest, Utf16StringsKeepEveryCodeUnit) {
  struct Case {
    const char* label;
    std::string units;  // big-endian
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"lone lead", std::string("\0A\xD8\x00\0B", 6),
       "A\xED\xA0\x80"
       "B"},
      {"lone trail at the end", std::string("\0A\xDC\x01", 4), "A\xED\xB0\x81"},
      {"trail before lead", std::string("\xDC\x00\xD8\x00", 4), "\xED\xB0\x80\xED\xA0\x80"},
      {"pair", std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
      {"U+0000", std::string("\0\0", 2), std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    BinaryList list;
    // The marker is 0x60 with the number of units in its low four bits, so six bytes of units give
    // 0x63. A new case must stay at 14 units or fewer, since 15 would announce a separate count.
    list.objects = {std::string("\xA1") + list.ref(1),
                    std::string(1, static_cast<char>(0x60 | (c.units.size() / 2))) + c.units};
    auto read = readPropertyList(list.bytes());
    ASSERT_TRUE(read) << c.label << ": " << read.error().description;
    ASSERT_EQ(read.value().array.size(), 1u) << c.label;
    EXPECT_EQ(read.value().array[0].string, c.text) << c.label;

    auto written = writeBinaryStringArray({c.text});
    ASSERT_TRUE(written) << c.label;
    // The one string's content lies before the offset table: 2 offsets, 32 bytes of trailer.
    const std::string& bytes = written.value();
    // The string begins at 10, after 8 bytes of header, the array's marker and its one-byte
    // reference. The figures hold because a list this short needs one byte for an offset and one
    // for a reference.
    const std::string content = bytes.substr(10, bytes.size() - 10 - 2 - 32);
    const bool ascii = isAscii(c.text);
    // The writer picks the form by the text and not by how it was read: text that is ASCII is
    // written a byte to a character, other text as the same UTF-16 units that went in.
    EXPECT_EQ(content.substr(1), ascii ? c.text : c.units) << c.label;
    // The upper four bits of the marker give the type, the lower ones the count.
    EXPECT_EQ(content[0] >> 4, ascii ? 0x5 : 0x6) << c.label;
  }
}

// Every size the trailer may give offsets and references, from 1 to 8 bytes.
TEST(PropertyListTest, ReadsEveryOffsetAndReferenceSize) {
  using V = PropertyListValue;
  V doc = V::makeDictionary(
      {{"tags", V::makeArray({V::makeString("Red\n6"), V::makeString("Gr\xC3\xBCn\n2")})},
       {"n", V::makeInteger(-3)}});
  // All 64 pairs are tried. Sizes such as 3, 5, 6 and 7 match no integer type, so the reader has
  // to put those numbers together byte by byte.
  for (unsigned offsetSize = 1; offsetSize <= 8; ++offsetSize) {
    for (unsigned refSize = 1; refSize <= 8; ++refSize) {
      auto bytes = writeBinaryPropertyList(doc, {offsetSize, refSize});
      ASSERT_TRUE(bytes);
      auto read = readPropertyList(bytes.value());
      ASSERT_TRUE(read) << offsetSize << "/" << refSize << ": " << read.error().description;
      ASSERT_TRUE(read.value().find("tags")) << offsetSize << "/" << refSize;
      EXPECT_EQ(read.value().find("tags")->array[1].string, "Gr\xC3\xBCn\n2");
      EXPECT_EQ(read.value().find("n")->integer, -3);
    }
  }
  // Another writer's layout with 3-byte offsets, as for lists past 64 KiB, read by Python too.
  V big;
  big.kind = Kind::Data;
  big.string = std::string(70000, '\x03');
  // The 0 leaves the reference size to the writer; it cannot end up in the trailer, where a size
  // of 0 is refused, as shown below.
  auto bytes = writeBinaryPropertyList(V::makeArray({big, V::makeString("end")}), {3, 0});
  ASSERT_TRUE(bytes);
  TempFolder folder;
  auto printed = runPython(R"(
import plistlib, sys
doc = plistlib.loads(open(sys.argv[1], 'rb').read(), fmt=plistlib.FMT_BINARY)
print(len(doc[0]), doc[1])
)",
                           {folder.write("three.plist", bytes.value())});
  ASSERT_TRUE(printed);
  EXPECT_EQ(*printed, "70000 end\n");
  auto read = readPropertyList(bytes.value());
  ASSERT_TRUE(read) << read.error().description;
  EXPECT_EQ(read.value().array[1].string, "end");
  // Sizes outside 1 to 8 are no layout.
  for (unsigned size : {0u, 9u}) {
    for (bool offsets : {true, false}) {
      std::string broken = writeBinaryPropertyList(doc).value();
      // Bytes 6 and 7 of the 32-byte trailer hold the offset size and the reference size, in the
      // places where BinaryList::bytes() puts them.
      broken[broken.size() - 32 + (offsets ? 6 : 7)] = static_cast<char>(size);
      EXPECT_FALSE(readPropertyList(broken)) << size << (offsets ? " offsets" : " references");
    }
  }
}

TEST(PropertyListTest, NestingIsBoundedBeforeTheParserRecurses) {
  // Each format has its own list at the bound, and the depth is measured afterwards to show that
  // nothing was cut off on the way.
  auto atBound = readPropertyList(nestedBinaryArrays(kMaxPropertyListDepth));
  ASSERT_TRUE(atBound) << atBound.error().description;
  EXPECT_EQ(depthOf(atBound.value()), static_cast<size_t>(kMaxPropertyListDepth));
  auto xmlAtBound = readPropertyList(nestedXmlArrays(kMaxPropertyListDepth));
  ASSERT_TRUE(xmlAtBound) << xmlAtBound.error().description;
  EXPECT_EQ(depthOf(xmlAtBound.value()), static_cast<size_t>(kMaxPropertyListDepth));

  EXPECT_FALSE(readPropertyList(nestedBinaryArrays(kMaxPropertyListDepth + 1)));
  EXPECT_FALSE(readPropertyList(nestedXmlArrays(kMaxPropertyListDepth + 1)));
  // Deep enough to overflow the parser's own recursion without the guard.
  EXPECT_FALSE(readPropertyList(nestedBinaryArrays(200000)));
  EXPECT_FALSE(readPropertyList(nestedXmlArrays(1000000)));

  // Comments neither hide open arrays from the guard nor add to them.
  const size_t afterTenArrays = nestedXmlArrays(0).find("</plist>") + 10 * 7;
  // A guard that counted the closing tags in the comment would be two levels short here and let
  // the extra array through. In the check after this one, counting the opening tags would refuse a
  // list that is just within the bound. No value means that the guard has no objection.
  EXPECT_NE(checkXmlPropertyList(nestedXmlArrays(kMaxPropertyListDepth + 1)
                                     .insert(afterTenArrays, "<!-- </array></array> -->")),
            std::nullopt);
  EXPECT_EQ(
      checkXmlPropertyList(
          nestedXmlArrays(kMaxPropertyListDepth).insert(afterTenArrays, "<!-- <array><dict> -->")),
      std::nullopt);
}

TEST(PropertyListTest, SharedObjectsCannotExpandWithoutBound) {
  // Each level holds the next one twice: 2^64 objects once expanded, in a few hundred bytes.
  BinaryList doubling;
  // One byte is enough for references up to 63, and it is set before ref() is first called.
  doubling.refSize = 1;
  // Objects 0 to 62 are arrays and object 63 is the string. Expanded, they come to 2^63 strings
  // and 2^63 - 1 arrays, while the list itself takes 487 bytes.
  for (int i = 0; i < 63; ++i) {
    doubling.objects.push_back(std::string("\xA2") + doubling.ref(i + 1) + doubling.ref(i + 1));
  }
  doubling.objects.push_back(
      "\x51"
      "a");
  EXPECT_FALSE(readPropertyList(doubling.bytes()));

  // Sharing itself is common (writers store a repeated string once).
  auto shared = [](uint64_t references) {
    // Stores two objects, an array and the string "Red", but reading it builds one value for each
    // reference plus the array.
    BinaryList list;
    std::string array = std::string("\xAF\x12") + bigEndian(references, 4);
    for (uint64_t i = 0; i < references; ++i) array += list.ref(1);
    list.objects = {array,
                    "\x53"
                    "Red"};
    return list.bytes();
  };
  auto read = readPropertyList(shared(1000));
  ASSERT_TRUE(read);
  ASSERT_EQ(read.value().array.size(), 1000u);
  EXPECT_EQ(read.value().array[999].string, "Red");
  // The array and its references: one object over the bound is refused.
  const uint64_t bound = kDocumentLimits.objects;
  // bound - 1 references and the array make exactly bound objects; one reference more makes bound
  // + 1.
  EXPECT_TRUE(readPropertyList(shared(bound - 1)));
  // The cost is reported for a refused read as well, which shows how far the reader got before it
  // stopped.
  PropertyListCost cost;
  EXPECT_FALSE(readPropertyList(shared(bound), kDocumentLimits, &cost));
  // Refused before it builds the references it has no room for, or makes room
  // for them: three million references in 3 MB.
  EXPECT_LE(cost.objects, bound);
  BinaryList wide;
  wide.refSize = 1;
  wide.objects = {std::string("\xAF\x12") + bigEndian(3000000, 4) + std::string(3000000, '\x01'),
                  "\x51"
                  "a"};
  PropertyListCost wideCost;
  EXPECT_FALSE(readPropertyList(wide.bytes(), kDocumentLimits, &wideCost));
  // The one object counted is the array itself: no item was built before the refusal.
  EXPECT_EQ(wideCost.objects, 1u);
  // A repeated container is built again each time, bounded the same way.
  BinaryList sharedArrays;
  // Three stored objects become ten when read: the root, three copies of the inner array, and two
  // strings in each copy.
  sharedArrays.refSize = 1;
  sharedArrays.objects = {
      std::string("\xA3") + sharedArrays.ref(1) + sharedArrays.ref(1) + sharedArrays.ref(1),
      std::string("\xA2") + sharedArrays.ref(2) + sharedArrays.ref(2),
      "\x51"
      "b"};
  auto arrays = readPropertyList(sharedArrays.bytes());
  ASSERT_TRUE(arrays) << arrays.error().description;
  ASSERT_EQ(arrays.value().array.size(), 3u);
  EXPECT_EQ(arrays.value().array[2].array[1].string, "b");
}

// Random damage to valid lists must give a value or an error, never a crash.
TEST(PropertyListTest, DamagedListsFailCleanly) {
  std::vector<std::string> seeds;
  for (const char* form : {"binary", "xml"}) {
    auto bytes = runPython(kPythonDocument, {form});
    ASSERT_TRUE(bytes);
    seeds.push_back(*bytes);
  }
  std::mt19937 random(20240601);
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string bytes = seed;
      // One to four edits for each copy. The check for empty bytes is needed because the
      // truncation below can cut everything away, and the next remainder by size() would then
      // divide by zero.
      for (int edits = 1 + random() % 4; edits > 0 && !bytes.empty(); --edits) {
        size_t at = random() % bytes.size();
        switch (random() % 5) {
          case 0:
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << random() % 8));
            break;
          case 1:
            bytes[at] = static_cast<char>(random());
            break;
          case 2:
            bytes.insert(at, 1, static_cast<char>(random()));
            break;
          case 3:
            // An erase that reaches past the end is cut short by std::string, so at needs no
            // further check.
            bytes.erase(at, 1 + random() % 4);
            break;
          case 4:
            bytes.resize(at);
            break;
        }
      }
      (void)readPropertyList(bytes);
    }
  }
}

// What the parser library makes of a list whose root is an array of strings;
// none for every other list. Only called on lists our reader took, whose
// cost is bounded.
std::optional<std::vector<std::string>> parserStrings(std::string_view bytes) {
  plist_t root = nullptr;
  // The library takes a 32-bit length, so the bytes must stay below 4 GiB.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  std::optional<std::vector<std::string>> strings;
  if (plist_get_node_type(root) == PLIST_ARRAY) {
    // Set before the loop, so that an empty array gives an empty vector and not the none that
    // stands for another kind of list.
    strings.emplace();
    for (uint32_t i = 0; i < plist_array_get_size(root); ++i) {
      plist_t item = plist_array_get_item(root, i);
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(item, &length);
      if (plist_get_node_type(item) != PLIST_STRING ||
          !isValidUtf8(std::string_view(text ? text : "", length))) {
        strings.reset();
        break;
      }
      strings->emplace_back(text ? text : "", length);
    }
  }
  // The items belong to the root and go with it. Their text was copied into strings before this
  // point.
  plist_free(root);
  return strings;
}

// What our reader makes of a list whose root is an array of strings.
std::optional<std::vector<std::string>> readerStrings(std::string_view bytes) {
  // Refused bytes and a list of another shape both give none here. A test that has to tell them
  // apart asks readPropertyList as well.
  auto read = readPropertyList(bytes);
  if (!read || !read.value().is(Kind::Array)) return std::nullopt;
  std::vector<std::string> strings;
  for (const auto& item : read.value().array) {
    if (!item.is(Kind::String)) return std::nullopt;
    strings.push_back(item.string);
  }
  return strings;
}

// Where the parser library loses text on purpose kept here: U+0000 (it ends
// ASCII strings there), the empty UTF-16 string (it refuses it; as ASCII it
// reads it), lone surrogates (no UTF-8).
bool holdsTextTheParserLoses(const std::vector<std::string>& strings) {
  // One such string is enough to leave out the whole list, since the two readers are compared by
  // whole arrays.
  for (const auto& text : strings) {
    if (text.empty() || text.find('\0') != std::string::npos || !isValidUtf8(text)) return true;
  }
  return false;
}

TEST(PropertyListTest, StringArraysReadAsTheParserLibraryReadsThem) {
  using V = PropertyListValue;
  // Calls value() without a check, so the texts passed in must be ones the writer takes.
  auto arrayOf = [](std::vector<std::string> texts) {
    std::vector<V> items;
    for (auto& text : texts) items.push_back(V::makeString(std::move(text)));
    return writeBinaryPropertyList(V::makeArray(std::move(items))).value();
  };
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back(std::string("Tag ").append(std::to_string(i)));
  std::vector<std::string> seeds = {
      arrayOf({}),
      arrayOf({"Red\n6", "Work\n0"}),
      arrayOf({"Gr\xC3\xBCn\n2", "\xE6\x9D\xB1\xE4\xBA\xAC\n0", "\xF0\x9F\x98\x80\n1", "\n0", ""}),
      arrayOf(std::vector<std::string>(20, "x")),  // one object for each: nothing shared
      arrayOf(many),
  };
  // Another writer's layout of the same kind of list.
  auto python = runPython(R"(
import plistlib, sys
sys.stdout.buffer.write(plistlib.dumps(['Rot\n6', 'Gr\u00fcn\n2', 'Projekt \U0001F600\n0'],
                                       fmt=plistlib.FMT_BINARY))
)");
  ASSERT_TRUE(python);
  seeds.push_back(*python);

  for (const auto& seed : seeds) {
    ASSERT_TRUE(readerStrings(seed)) << testing::PrintToString(seed);
    // A seed with an empty string, such as the third, has been checked as readable by now but is
    // not compared.
    if (holdsTextTheParserLoses(*readerStrings(seed))) continue;
    EXPECT_EQ(readerStrings(seed), parserStrings(seed)) << testing::PrintToString(seed);
  }
  // Lists that are no array of strings.
  V data;
  data.kind = Kind::Data;
  const std::string others[] = {
      writeBinaryPropertyList(V::makeArray({V::makeString("a"), V::makeInteger(1)})).value(),
      writeBinaryPropertyList(V::makeArray({V::makeArray({})})).value(),
      writeBinaryPropertyList(V::makeArray({data})).value(),
      writeBinaryPropertyList(V::makeString("Red\n6")).value(),
      writeBinaryPropertyList(V::makeDictionary({{"a", V::makeString("b")}})).value(),
      xmlPropertyList("<array><string>Red</string><integer>1</integer></array>"),
  };
  for (const auto& other : others) {
    // The list must be readable as such, so that the none from readerStrings is due to its shape
    // and not to a refusal.
    EXPECT_TRUE(readPropertyList(other)) << testing::PrintToString(other);
    EXPECT_FALSE(readerStrings(other)) << testing::PrintToString(other);
  }

  // Whatever damaged bytes our reader still takes as strings, it must read as
  // the parser does.
  std::mt19937 random(20240602);
  // Counts the damaged lists that got as far as a comparison. The check at the end keeps the test
  // from passing when nearly all rounds were refused or skipped.
  int taken = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string bytes = seeds[round % seeds.size()];
    for (int edits = 1 + random() % 3; edits > 0 && !bytes.empty(); --edits) {
      size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << random() % 8));
          break;
        case 1:
          // One overwrite in four is forced to zero, so that NUL bytes turn up far more often than
          // by chance.
          bytes[at] = static_cast<char>(random() % 4 == 0 ? 0 : random());
          break;
        case 2:
          // Near the end: the trailer and the offset table.
          at = bytes.size() - 1 - random() % std::min<size_t>(bytes.size(), 48);
          bytes[at] = static_cast<char>(random());
          break;
        case 3:
          bytes.insert(at, 1, static_cast<char>(random()));
          break;
      }
    }
    auto strings = readerStrings(bytes);
    if (!strings || holdsTextTheParserLoses(*strings)) continue;
    ++taken;
    ASSERT_EQ(strings, parserStrings(bytes)) << testing::PrintToString(bytes);
  }
  EXPECT_GT(taken, 1000);
}

TEST(PropertyListTest, StringArraysWriteAsTheGeneralWriterWritesThem) {
  using V = PropertyListValue;
  // The lengths lie on both sides of 15, and some of the texts need UTF-16. With so few to draw
  // from, strings repeat within a list, so the two writers must also treat repeats alike.
  const char* const texts[] = {"",
                               "Red\n6",
                               "Gr\xC3\xBCn\n2",
                               "\xF0\x9F\x98\x80",
                               "fifteen chars..",
                               "a name longer than fifteen bytes",
                               "\xE6\x9D\xB1\xE4\xBA\xAC"};
  std::mt19937 random(20240604);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> strings;
    // Up to 300 strings: one- and two-byte references, counts past 15.
    size_t count = round < 290 ? random() % 20 : 250 + random() % 50;
    for (size_t i = 0; i < count; ++i) strings.push_back(texts[random() % std::size(texts)]);
    std::vector<V> items;
    for (const auto& text : strings) items.push_back(V::makeString(text));
    auto general = writeBinaryPropertyList(V::makeArray(items));
    auto direct = writeBinaryStringArray(strings);
    ASSERT_TRUE(general && direct);
    // The bytes must be equal, which asks more than that both lists read back as the same strings:
    // object order, sharing and the chosen sizes have to match too.
    ASSERT_EQ(direct.value(), general.value()) << count << " strings";
    EXPECT_EQ(readerStrings(direct.value()), strings);
  }
  for (const char* bad : {"a\xff", "cut \xC3"}) {
    // One bad string refuses the whole array, although the one before it is fine.
    EXPECT_FALSE(writeBinaryStringArray({"ok", bad})) << bad;
  }
  // U+0000 is carried as stored.
  const std::string nul("Red\0\n6", 6);
  auto withNul = writeBinaryStringArray({nul});
  ASSERT_TRUE(withNul);
  EXPECT_EQ(readerStrings(withNul.value()), std::vector<std::string>{nul});
}

// The strings a read hands to a sink, or none when it says the list is no
// array of strings; the read's error when it refuses the bytes.
Result<std::optional<std::vector<std::string>>> sinkStrings(std::string_view bytes,
                                                            const PropertyListLimits& limits) {
  struct Collected final : StringArraySink {
    void reserve(size_t count) override { strings.reserve(count); }
    // A string_view owns nothing, so the text is copied to outlast the read.
    void append(std::string_view text) override { strings.emplace_back(text); }
    std::vector<std::string> strings;
  } sink;
  auto isStringArray = readStringArray(bytes, limits, sink);
  // An error, a list of another shape and an array of strings stay apart: the error, an empty
  // optional, and a filled one. The collected strings are handed on in the last case alone;
  // whatever the sink got before another outcome is dropped.
  if (!isStringArray) return isStringArray.error();
  if (!isStringArray.value()) return std::optional<std::vector<std::string>>();
  return std::optional(std::move(sink.strings));
}

// Reading only the strings walks the list as the general read does: the same
// lists refused, under the same limits, and the same strings from the rest.
TEST(PropertyListTest, StringArrayReadAgreesWithTheGeneralRead) {
  using V = PropertyListValue;
  BinaryList carried;  // a lone surrogate, the empty UTF-16 string, U+0000, one string twice
  carried.refSize = 1;
  carried.offsetSize = 2;
  carried.objects = {
      std::string("\xA4") + carried.ref(1) + carried.ref(2) + carried.ref(3) + carried.ref(3),
      std::string("\x61\xD8\x00", 3), "\x60", std::string("\x54Wo\0k", 5)};
  BinaryList nested;  // an array of strings inside the root array
  // The root holds an array and a string. The inner array consists of strings, but the answer must
  // go by the root's own items, so this list is none.
  nested.objects = {std::string("\xA2") + nested.ref(1) + nested.ref(2),
                    std::string("\xA1") + nested.ref(2), "\x51x"};
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("Tag " + std::to_string(i) + "\n" + "0");
  V data;
  data.kind = Kind::Data;
  const std::string lists[] = {
      writeBinaryStringArray({}).value(),
      writeBinaryStringArray({"Red\n6", "Work\n0", "Gr\xC3\xBCn\n2", "\xF0\x9F\x98\x80\n1"})
          .value(),
      writeBinaryStringArray(many).value(),
      carried.bytes(),
      nested.bytes(),
      writeBinaryPropertyList(V::makeArray({V::makeString("a"), V::makeInteger(1)})).value(),
      writeBinaryPropertyList(V::makeArray({data, V::makeString("a")})).value(),
      writeBinaryPropertyList(V::makeString("Red\n6")).value(),
      writeBinaryPropertyList(V::makeDictionary({{"a", V::makeString("b")}})).value(),
      xmlPropertyList("<array><string>Red\n6</string><string></string></array>"),
      xmlPropertyList("<array><string>Red</string><integer>1</integer></array>"),
      xmlPropertyList("<dict><key>a</key><string>b</string></dict>"),
  };
  // A second set of limits besides kDocumentLimits, so that the agreement is tested under more
  // than one.
  const PropertyListLimits tight{uint64_t{64} << 10, 40, 200};
  int compared = 0;
  // Both reads must accept or both refuse. When they accept, the general value is reduced to what
  // the sink should have received: the strings, or none when the root is no array or one of its
  // items is no string. A failed ASSERT leaves this lambda alone, and the loops around it go on.
  auto compare = [&](const std::string& bytes, const PropertyListLimits& limits) {
    auto general = readPropertyList(bytes, limits);
    auto strings = sinkStrings(bytes, limits);
    ASSERT_EQ(strings.ok(), general.ok()) << testing::PrintToString(bytes);
    if (!general) return;
    // Counts the comparisons that got past a refusal, for the check at the end that enough of them
    // did.
    ++compared;
    std::optional<std::vector<std::string>> expected;
    if (general.value().is(Kind::Array)) {
      expected.emplace();
      for (const auto& item : general.value().array) {
        if (!item.is(Kind::String)) {
          expected.reset();
          break;
        }
        expected->push_back(item.string);
      }
    }
    ASSERT_EQ(strings.value(), expected) << testing::PrintToString(bytes);
  };
  for (const auto& list : lists) {
    ASSERT_TRUE(readPropertyList(list)) << testing::PrintToString(list);
    for (const auto& limits : {kDocumentLimits, tight}) {
      compare(list, limits);
      // Every byte with one bit flipped, and every truncation.
      for (size_t at = 0; at < list.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
          std::string flipped = list;
          flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
          compare(flipped, limits);
        }
        compare(list.substr(0, at), limits);
      }
    }
  }
  EXPECT_GT(compared, 10000);
  // Two reads that lost the same text would still agree, so the strings are checked here by value.
  // The one that is referred to twice must appear twice.
  EXPECT_EQ(sinkStrings(carried.bytes(), kDocumentLimits).value(),
            (std::vector<std::string>{"\xED\xA0\x80", "", std::string("Wo\0k", 4),
                                      std::string("Wo\0k", 4)}));
}

}  // namespace
