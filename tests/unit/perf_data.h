// A strict reader of monitoring-plugin performance data, as the agents'
// graphing back ends read it: 'label'=value[UOM];[warn];[crit];[min];[max],
// entries one blank apart, labels quoted with a quote doubled, ranges
// [@][start:][end] with ~ for minus infinity. For the tests and the fuzz
// target of -Check's first line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace talv::test {

// Fields keep the raw text as read; warn, crit, min and max are empty when the entry leaves them
// out.
struct PerfEntry {
  std::u16string label, value, uom, warn, crit, min, max;
};

namespace perf_detail {

// Accepts an optional leading minus, digits, an optional point and more digits, with at least one
// digit in all: "-.5" and "1." pass, while "-", "+1" and "1e3" fail.
inline bool Number(const std::u16string& s, bool allowEmpty) {
  if (s.empty()) return allowEmpty;
  std::size_t i = s[0] == u'-' ? 1 : 0, digits = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) ++digits;
  if (i < s.size() && s[i] == u'.') {
    ++i;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) ++digits;
  }
  return digits != 0 && i == s.size();
}

// One '@' is stripped. Without a colon the range is a single number; with one, the start is '~' or
// a number and the end may be empty. So "10:" passes, while ":10" and "@" alone fail.
inline bool Range(std::u16string s) {
  if (s.empty()) return true;
  if (s[0] == u'@') s.erase(0, 1);
  const std::size_t colon = s.find(u':');
  if (colon == std::u16string::npos) return Number(s, false);
  const std::u16string start = s.substr(0, colon), end = s.substr(colon + 1);
  return (start == u"~" || Number(start, false)) && Number(end, true);
}

}  // namespace perf_detail

// False, with the reason in `why`, at the first thing the format does not allow.
inline bool ParsePerfData(const std::u16string& text, std::vector<PerfEntry>* out, std::string* why) {
  using namespace perf_detail;
  // On failure, `out` keeps the entries read before the failing one.
  out->clear();
  std::size_t i = 0;
  auto fail = [&](const char* reason) {
    *why = std::string(reason) + " at " + std::to_string(i);
    return false;
  };
  while (i < text.size()) {
    // Blanks only separate entries, so a leading or trailing blank fails as an unquoted label.
    if (!out->empty()) {
      if (text[i] != u' ') return fail("no blank between entries");
      ++i;
    }
    PerfEntry e;
    if (i >= text.size() || text[i] != u'\'') return fail("label not quoted");
    ++i;
    for (;;) {
      if (i >= text.size()) return fail("label not closed");
      if (text[i] == u'\'') {
        if (i + 1 < text.size() && text[i + 1] == u'\'') {
          e.label += u'\'';
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      if (text[i] == u'=' || text[i] < 0x20) return fail("character not allowed in a label");
      e.label += text[i++];
    }
    if (e.label.empty()) return fail("empty label");
    if (i >= text.size() || text[i] != u'=') return fail("no '=' after the label");
    ++i;
    std::size_t end = text.find(u' ', i);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string rest = text.substr(i, end - i);
    // Starts with one empty field and each ';' opens another, so "5;;" gives three fields.
    std::vector<std::u16string> fields{{}};
    for (char16_t c : rest) {
      if (c == u';') fields.emplace_back();
      else fields.back() += c;
    }
    if (fields.size() > 5) return fail("more than five fields");
    std::size_t v = 0;
    const std::u16string& first = fields[0];
    while (v < first.size() && (first[v] == u'-' || first[v] == u'.' || (first[v] >= u'0' && first[v] <= u'9'))) ++v;
    e.value = first.substr(0, v);
    e.uom = first.substr(v);
    if (!Number(e.value, false)) return fail("value is no number");
    static const char16_t* const kUnits[] = {u"", u"s", u"ms", u"us", u"%", u"B", u"KB", u"MB", u"GB", u"TB", u"c"};
    bool known = false;
    // Units must match exactly, case included.
    for (const char16_t* u : kUnits) known = known || e.uom == u;
    if (!known) return fail("unknown unit");
    // Omitted trailing fields become empty strings, which Range and Number both accept.
    fields.resize(5);
    e.warn = fields[1];
    e.crit = fields[2];
    e.min = fields[3];
    e.max = fields[4];
    if (!Range(e.warn) || !Range(e.crit)) return fail("bad range");
    if (!Number(e.min, true) || !Number(e.max, true)) return fail("bad min or max");
    // Labels are compared after doubled quotes have been reduced to one.
    for (const PerfEntry& o : *out)
      if (o.label == e.label) return fail("label repeated");
    out->push_back(e);
    i = end;
  }
  return true;
}

}  // namespace talv::test
