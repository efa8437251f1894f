/*
 * Turns the console's argument list into a CommandLine: each argument's letter, lower-cased, picks
 * the optional field its value goes to, and 'n' only sets noSplash. Once all arguments are stored,
 * the number switches are checked with DecimalOf and NodeOf, and a failed check adds a line to
 * problems while the value stays in place. The same helpers later turn the stored values into a
 * mode, a number or a node.
 */
#include "console/common/command_line.h"

#include <cctype>

namespace console {

namespace {

bool IsNumberSwitch(char letter) {
  return letter == 'c' || letter == 'e' || letter == 'i' || letter == 'm' || letter == 'p';
}

// Letters with no field here, 'n' among them, get null; 'n' is handled before this is asked.
std::optional<std::string>* Slot(CommandLine& line, char letter) {
  switch (letter) {
    case 'c':
      return &line.c;
    case 'e':
      return &line.e;
    case 'g':
      return &line.g;
    case 'h':
      return &line.h;
    case 'i':
      return &line.i;
    case 'm':
      return &line.m;
    case 'p':
      return &line.p;
    case 's':
      return &line.s;
    default:
      return nullptr;
  }
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (const std::string& arg : args) {
    line.empty = false;
    size_t at = 0;
    // Only one leading '-' or '/' is skipped, so "--c:4" has the letter '-' and lands in unknown.
    if (at < arg.size() && (arg[at] == '-' || arg[at] == '/')) ++at;
    if (at >= arg.size()) {
      line.problems.push_back("ignored argument \"" + arg + "\": no switch letter");
      line.unknown.push_back(arg);
      continue;
    }
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[at])));
    ++at;
    if (letter == 'n') {
      line.noSplash = true;
      continue;
    }
    // A letter given twice keeps the value of its last argument, since each one overwrites the
    // slot.
    std::optional<std::string>* slot = Slot(line, letter);
    if (slot == nullptr) {
      line.problems.push_back("ignored argument \"" + arg + "\": unknown switch");
      line.unknown.push_back(arg);
      continue;
    }
    // One separator character, whatever it is, then the value to the argument's end.
    std::string value = at < arg.size() ? arg.substr(at + 1) : std::string();
    // A "p" value of 25 digits is cut to its first 19; that is still more than fits in 32 bits, so
    // the check below also lists it.
    if (IsNumberSwitch(letter) && value.size() > kMaxNumberValue) {
      line.problems.push_back(std::string("value of ") + letter + " cut to " +
                              std::to_string(kMaxNumberValue) + " characters");
      value.resize(kMaxNumberValue);
    }
    *slot = std::move(value);
  }
  if (line.c && !DecimalOf(line.c)) line.problems.push_back("c:" + *line.c + " is not a mode number: mode 3");
  if (line.m && !NodeOf(line.m)) line.problems.push_back("m:" + *line.m + " is not 12 hexadecimal digits");
  for (const auto* v : {&line.e, &line.i, &line.p}) {
    if (*v && !DecimalOf(*v)) line.problems.push_back("\"" + **v + "\" is not a decimal number");
  }
  return line;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  std::vector<std::string> args;
  // A null argv entry becomes an empty argument, which is then reported as having no switch
  // letter.
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k] != nullptr ? argv[k] : "");
  return ParseCommandLine(args);
}

std::optional<uint32_t> DecimalOf(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  uint64_t n = 0;
  for (char ch : *value) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(ch - '0');
    // Checked after each digit, so n stays below 2^36 and cannot wrap; "4294967296" fails on its
    // last digit.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

int CommModeOf(const std::optional<std::string>& value, int fallback) {
  if (!value) return fallback;
  const std::optional<uint32_t> n = DecimalOf(value);
  // "4" gives 4, while "7" or "x" give 3; fallback is used only when c is absent.
  return n && *n <= 5 ? static_cast<int>(*n) : 3;
}

std::optional<std::array<uint8_t, 6>> NodeOf(const std::optional<std::string>& value) {
  if (!value || value->size() != 12) return std::nullopt;
  std::array<uint8_t, 6> node{};
  for (size_t k = 0; k < 12; ++k) {
    const char ch = (*value)[k];
    int digit;
    if (ch >= '0' && ch <= '9')
      digit = ch - '0';
    else if (ch >= 'A' && ch <= 'F')
      digit = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f')
      digit = ch - 'a' + 10;
    else
      return std::nullopt;
    // Each digit shifts into its byte from the right: "1F" makes byte 0 first 0x01, then 0x1F.
    node[k / 2] = static_cast<uint8_t>(node[k / 2] << 4 | digit);
  }
  return node;
}

}  // namespace console
