#include "WellFormedXml.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <expat.h>

#include "Utf8Text.h"

namespace {

// What the calling thread's expat parsers hold, counted by their memory functions:
// a parser is made, used and freed on one thread.
thread_local std::size_t tExpatHeld = 0;

// Each block carries its size in front, so that a reallocation or free can count it.
constexpr std::size_t kSizeField = alignof(std::max_align_t);

void* CountedAlloc(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kSizeField));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  tExpatHeld += size;
  return block + kSizeField;
}

void CountedFree(void* pointer) {
  if (!pointer) return;
  auto* block = static_cast<unsigned char*>(pointer) - kSizeField;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  tExpatHeld -= size;
  std::free(block);
}

void* CountedRealloc(void* pointer, std::size_t size) {
  if (!pointer) return CountedAlloc(size);
  auto* block = static_cast<unsigned char*>(pointer) - kSizeField;
  std::size_t old;
  std::memcpy(&old, block, sizeof old);
  auto* moved = static_cast<unsigned char*>(std::realloc(block, size + kSizeField));
  if (!moved) return nullptr;
  std::memcpy(moved, &size, sizeof size);
  tExpatHeld = tExpatHeld - old + size;
  return moved + kSizeField;
}

const XML_Memory_Handling_Suite kCountedMemory = {CountedAlloc, CountedRealloc, CountedFree};

// A parser that has read a large or deeply nested text keeps its tag and name
// storage through a reset; past this it is freed, so that nothing of a document
// stays with the thread. Creating a parser costs more than checking a typical
// message, so a small one is kept.
constexpr std::size_t kLargestKeptParser = 64 * 1024;

// expat holds the verdict.
class TExpatCheck {
 public:
  TExpatCheck() : fParser(XML_ParserCreate_MM("UTF-8", &kCountedMemory, "|")) {
    if (!fParser) throw std::bad_alloc();
  }
  ~TExpatCheck() { XML_ParserFree(fParser); }
  TExpatCheck(const TExpatCheck&) = delete;
  TExpatCheck& operator=(const TExpatCheck&) = delete;

  std::optional<TXmlFault> Run(std::string_view text) {
    // The text is UTF-8 in memory whatever its declaration names.
    XML_ParserReset(fParser, "UTF-8");
    XML_SetUserData(fParser, this);
    // Messages never declare entities; refusing them rules out entity expansion
    // attacks, and nothing external is ever loaded.
    XML_SetEntityDeclHandler(fParser, OnEntityDeclaration);
    XML_SetSkippedEntityHandler(fParser, OnSkippedEntity);
    XML_SetParamEntityParsing(fParser, XML_PARAM_ENTITY_PARSING_NEVER);
    fRefusal.clear();
    constexpr std::size_t kChunk = 1u << 30;
    do {
      std::size_t size = std::min(text.size(), kChunk);
      bool last = size == text.size();
      if (XML_Parse(fParser, text.data(), static_cast<int>(size), last) != XML_STATUS_OK)
        return Fault();
      text.remove_prefix(size);
    } while (!text.empty());
    return std::nullopt;
  }

 private:
  std::optional<TXmlFault> Fault() const {
    XML_Index index = XML_GetCurrentByteIndex(fParser);
    std::size_t offset = index < 0 ? 0 : static_cast<std::size_t>(index);
    if (!fRefusal.empty()) return TXmlFault{fRefusal, offset};
    return TXmlFault{XML_ErrorString(XML_GetErrorCode(fParser)), offset};
  }

  void Refuse(const char* reason) {
    if (fRefusal.empty()) fRefusal = reason;
    XML_StopParser(fParser, XML_FALSE);
  }

  static void XMLCALL OnEntityDeclaration(void* self, const XML_Char*, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
    static_cast<TExpatCheck*>(self)->Refuse("entity declarations are not accepted");
  }
  // A reference that an unread external subset might declare; nothing declares it here.
  static void XMLCALL OnSkippedEntity(void* self, const XML_Char*, int) {
    static_cast<TExpatCheck*>(self)->Refuse("undefined entity");
  }

  XML_Parser fParser;
  std::string fRefusal;
};

enum : unsigned char {
  kPlainText = 1,  // stands for itself in text: not <, &, ], a control or a non-ASCII byte
  kNameStart = 2,  // A-Z, a-z, _
  kNameChar = 4,   // a name start, a digit, . or -
  kSpace = 8,      // blank, TAB, LF, CR
};

constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0x20; c < 0x80; ++c)
    if (c != '<' && c != '&' && c != ']') classes[c] |= kPlainText;
  for (int c : {'\t', '\n', '\r'}) classes[c] |= kPlainText | kSpace;
  classes[' '] |= kSpace;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= kNameStart | kNameChar;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] |= kNameStart | kNameChar;
  classes['_'] |= kNameStart | kNameChar;
  for (int c = '0'; c <= '9'; ++c) classes[c] |= kNameChar;
  classes['.'] |= kNameChar;
  classes['-'] |= kNameChar;
  return classes;
}();

// Whether none of the eight bytes at at ends a run of plain text: all are 0x20-0x7F
// and none is <, & or ]. Tabs and line breaks are plain too; the byte loop takes them.
bool IsPlainAsciiWord(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  // A byte below 0x20 borrows into its high bit; one from 0x80 up has it set.
  if ((((word - kOnes * 0x20) | word) & kHigh) != 0) return false;
  auto holds = [word](unsigned char c) {
    const std::uint64_t zeroWhereC = word ^ (kOnes * c);
    return ((zeroWhereC - kOnes) & ~zeroWhereC & kHigh) != 0;
  };
  return !holds('<') && !holds('&') && !holds(']');
}

bool IsXmlCharacter(unsigned code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The plain shape of a message, checked in one pass. It proves nothing it does not
// fully understand: declarations other than version 1.0 in UTF-8, attributes,
// prefixes, comments, sections, names outside ASCII and every fault end the scan
// with false, and expat judges the text instead.
class TPlainScan {
 public:
  explicit TPlainScan(std::string_view text)
      : fText(text), fAt(text.data()), fEnd(text.data() + text.size()) {}

  bool Run() {
    if (Skip("<?xml") && !Declaration()) return false;
    SkipSpace();
    std::array<std::string_view, 64> open;
    std::size_t depth = 0;
    for (;;) {
      if (fAt == fEnd) return false;
      if (*fAt != '<') {
        if (depth == 0 || !Text()) return false;
        continue;
      }
      ++fAt;
      if (Skip("/")) {
        if (depth == 0 || Name() != open[depth - 1]) return false;
        SkipSpace();
        if (!Skip(">")) return false;
        if (--depth == 0) break;
        continue;
      }
      std::string_view name = Name();
      if (name.empty()) return false;
      SkipSpace();
      if (Skip("/>")) {
        if (depth == 0) break;
        continue;
      }
      if (!Skip(">") || depth == open.size()) return false;
      open[depth++] = name;
    }
    SkipSpace();
    return fAt == fEnd;
  }

 private:
  bool Is(unsigned char byteClass) const {
    return fAt < fEnd && (kClasses[static_cast<unsigned char>(*fAt)] & byteClass);
  }
  void SkipSpace() {
    while (Is(kSpace)) ++fAt;
  }
  bool Skip(std::string_view literal) {
    if (static_cast<std::size_t>(fEnd - fAt) < literal.size() ||
        !std::equal(literal.begin(), literal.end(), fAt))
      return false;
    fAt += literal.size();
    return true;
  }

  // After "<?xml": version 1.0, an optional encoding UTF-8, an optional standalone.
  bool Declaration() {
    if (!Is(kSpace)) return false;
    SkipSpace();
    if (!Skip("version") || !Equals() || !Quoted("1.0")) return false;
    bool space = Is(kSpace);
    SkipSpace();
    if (space && Skip("encoding")) {
      if (!Equals() || !(Quoted("UTF-8") || Quoted("utf-8"))) return false;
      space = Is(kSpace);
      SkipSpace();
    }
    if (space && Skip("standalone")) {
      if (!Equals() || !(Quoted("yes") || Quoted("no"))) return false;
      SkipSpace();
    }
    return Skip("?>");
  }
  bool Equals() {
    SkipSpace();
    if (!Skip("=")) return false;
    SkipSpace();
    return true;
  }
  bool Quoted(std::string_view value) {
    const char* start = fAt;
    for (const char* quote : {"\"", "'"}) {
      if (Skip(quote) && Skip(value) && Skip(quote)) return true;
      fAt = start;
    }
    return false;
  }

  // An ASCII name without prefix; names beginning with "xml" are reserved, so expat
  // judges them.
  std::string_view Name() {
    const char* start = fAt;
    if (!Is(kNameStart)) return {};
    do ++fAt;
    while (Is(kNameChar));
    std::string_view name(start, static_cast<std::size_t>(fAt - start));
    if (name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
        (name[2] | 0x20) == 'l')
      return {};
    return name;
  }

  // Character data up to the next "<". Eight bytes at a time where it can: a large
  // userdata is most of a large message.
  bool Text() {
    for (;;) {
      while (fEnd - fAt >= 8 && IsPlainAsciiWord(fAt)) fAt += 8;
      if (Is(kPlainText)) {
        ++fAt;
        continue;
      }
      if (fAt == fEnd || *fAt == '<') return true;
      if (*fAt == '&') {
        if (!Reference()) return false;
      } else if (*fAt == ']') {
        if (fEnd - fAt >= 3 && fAt[1] == ']' && fAt[2] == '>') return false;
        ++fAt;
      } else {
        std::size_t length =
            CarriedCharacterLength(fText, static_cast<std::size_t>(fAt - fText.data()));
        if (length == 0) return false;
        fAt += length;
      }
    }
  }

  // After "&": a predefined entity or a character reference to a character XML carries.
  bool Reference() {
    ++fAt;
    unsigned code = 0x20;
    if (Skip("#x")) {
      if (!Digits(16, 6, code)) return false;
    } else if (Skip("#")) {
      if (!Digits(10, 7, code)) return false;
    } else if (!(Skip("lt") || Skip("gt") || Skip("amp") || Skip("apos") || Skip("quot"))) {
      return false;
    }
    return Skip(";") && IsXmlCharacter(code);
  }
  bool Digits(unsigned base, int most, unsigned& code) {
    code = 0;
    int count = 0;
    for (; fAt < fEnd; ++fAt, ++count) {
      char c = *fAt;
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
      else if (base == 16 && c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
      else if (base == 16 && c >= 'A' && c <= 'F')
        digit = static_cast<unsigned>(c - 'A' + 10);
      else
        break;
      if (count == most) return false;
      code = code * base + digit;
    }
    return count > 0;
  }

  std::string_view fText;
  const char* fAt;
  const char* fEnd;
};

}  // namespace

std::optional<TXmlFault> FindXmlFault(std::string_view text) {
  thread_local std::unique_ptr<TExpatCheck> check;
  if (!check) check = std::make_unique<TExpatCheck>();
  std::optional<TXmlFault> fault = check->Run(text);
  if (tExpatHeld > kLargestKeptParser) check.reset();
  return fault;
}

std::size_t HeldXmlCheckerMemory() {
  return tExpatHeld;
}

bool IsPlainWellFormedXml(std::string_view text) {
  return TPlainScan(text).Run();
}

std::size_t CarriedCharacterLength(std::string_view text, std::size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
  // Above ASCII, XML 1.0 carries every character of strict UTF-8 but U+FFFE and U+FFFF.
  const std::size_t length = Utf8CharacterLength(text, at);
  const std::string_view character = text.substr(at, length);
  return character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF" ? 0 : length;
}
