/*
 * Matches in two stages: the pattern becomes a list of tokens, then the text is walked against
 * that list with a single point to return to. Both sides are case-folded and held as UTF-32, so a
 * character outside the basic plane still counts as one for "_".
 */
#include "tool/handin/jet_like.h"

#include <vector>

namespace handin {
namespace {

struct Token {
  enum Kind { Any, One, Char, Set };
  explicit Token(Kind k, char32_t ch = 0) : kind(k), c(ch) {}
  Kind kind;
  char32_t c;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // Set: inclusive ranges
};

char32_t fold(char32_t c) { return QChar::toCaseFolded(c); }

std::vector<Token> parse(const QString& pattern) {
  const std::u32string p = pattern.toStdU32String();
  std::vector<Token> out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'%') {
      out.emplace_back(Token::Any);
    } else if (p[i] == U'_') {
      out.emplace_back(Token::One);
    } else if (p[i] == U'[') {
      // The class ends at the first "]" after the bracket. So "[]" is an empty set that matches
      // nothing, and "[!]" matches any one character.
      const size_t close = p.find(U']', i + 1);
      if (close == std::u32string::npos) {  // no class: a plain "["
        out.emplace_back(Token::Char, fold(p[i]));
        continue;
      }
      Token t(Token::Set);
      size_t j = i + 1;
      if (j < close && p[j] == U'!') {
        t.negated = true;
        ++j;
      }
      for (; j < close; ++j) {
        // A range needs an end character before the "]": "[a-z]" is a range, while "[a-]" lists
        // "a" and "-" singly.
        if (j + 2 < close && p[j + 1] == U'-') {
          t.ranges.emplace_back(fold(p[j]), fold(p[j + 2]));
          j += 2;
        } else {
          t.ranges.emplace_back(fold(p[j]), fold(p[j]));
        }
      }
      out.push_back(t);
      i = close;
    } else {
      out.emplace_back(Token::Char, fold(p[i]));
    }
  }
  return out;
}

bool matchesOne(const Token& t, char32_t c) {
  switch (t.kind) {
    case Token::One: return true;
    case Token::Char: return t.c == c;
    case Token::Set: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
      return in != t.negated;
    }
    case Token::Any: break;
  }
  return false;
}

}  // namespace

bool JetLike(const QString& text, const QString& pattern) {
  const std::vector<Token> tokens = parse(pattern);
  std::u32string s = text.toStdU32String();
  for (char32_t& c : s) c = fold(c);
  // Greedy with one back-track point: the last % seen.
  size_t ti = 0, si = 0;
  size_t starToken = SIZE_MAX, starText = 0;
  while (si < s.size()) {
    if (ti < tokens.size() && tokens[ti].kind == Token::Any) {
      starToken = ti++;
      starText = si;
    } else if (ti < tokens.size() && matchesOne(tokens[ti], s[si])) {
      ++ti;
      ++si;
    } else if (starToken != SIZE_MAX) {
      // On a mismatch the last % takes one more character and matching restarts behind it. With
      // "aab" against "%ab", "a" matches, the second "a" fails against "b", and the retry from
      // index 1 succeeds.
      ti = starToken + 1;
      si = ++starText;
    } else {
      return false;
    }
  }
  while (ti < tokens.size() && tokens[ti].kind == Token::Any) ++ti;
  // Tokens left over mean the text was too short, as with "ab" against "abc".
  return ti == tokens.size();
}

}  // namespace handin
