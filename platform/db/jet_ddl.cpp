/*
 * Rewrites Jet's CREATE TABLE and ALTER TABLE ADD into SQLite's form. translate cuts the text into
 * tokens and picks createTable or addColumn by the leading words; both send each column definition
 * through translateColumn, and other statements come back as they were. Text lengths become CHECK
 * constraints whose name holds the limit and the field, and parseLengthCheck reads both back from
 * the engine's message when a row breaks one. Definitions that cannot be translated raise
 * BadCommand.
 */
#include "platform/db/jet_ddl.h"

#include "platform/current_error.h"
#include "platform/db/database.h"

#include <QRegularExpression>

#include <vector>

namespace platform::db::ddl {
namespace {

struct Token {
  QString text;
  // Quoted names and strings have false here, so a field called "default" in quotes is not taken
  // for the keyword.
  bool word = false;  // a bare word (keyword or unquoted name)
};

// Everything from 0x80 up counts as a letter, which keeps Chinese names, and both halves of a
// surrogate pair, in one word.
bool isWordStart(QChar c) { return c.isLetter() || c == '_' || c.unicode() >= 0x80; }
bool isWordChar(QChar c) { return isWordStart(c) || c.isDigit() || c == '$'; }

[[noreturn]] void refuse(const QString& why) {
  platform::raise(errnum::BadCommand, QStringLiteral("表定义语句有误：%1").arg(why), QStringLiteral("数据库"));
}

// Quoted tokens keep their quotes, so they can be written back as they stood. What is neither
// word, number nor quoted text becomes a token of one character.
std::vector<Token> tokenize(const QString& s) {
  std::vector<Token> out;
  int i = 0;
  const int n = static_cast<int>(s.size());
  while (i < n) {
    const QChar c = s[i];
    if (c.isSpace()) {
      ++i;
    } else if (isWordStart(c)) {
      int j = i + 1;
      while (j < n && isWordChar(s[j])) ++j;
      out.push_back({s.mid(i, j - i), true});
      i = j;
    } else if (c.isDigit()) {
      int j = i + 1;
      while (j < n && (s[j].isDigit() || s[j] == '.')) ++j;
      out.push_back({s.mid(i, j - i), false});
      i = j;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const QChar close = c == '[' ? QChar(']') : c;
      int j = i + 1;
      for (;;) {
        if (j >= n) refuse(QStringLiteral("引号不成对"));
        if (s[j] == close) {
          // In 'it''s' the doubled quote stays inside the token; a bracketed name ends at its
          // first closing bracket.
          if (close != ']' && j + 1 < n && s[j + 1] == close) {
            j += 2;  // doubled quote inside
            continue;
          }
          break;
        }
        ++j;
      }
      out.push_back({s.mid(i, j + 1 - i), false});
      i = j + 1;
    } else {
      out.push_back({QString(c), false});
      ++i;
    }
  }
  return out;
}

bool is(const std::vector<Token>& t, size_t i, const char* word) {
  return i < t.size() && t[i].word && t[i].text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}
bool isPunct(const std::vector<Token>& t, size_t i, char c) { return i < t.size() && t[i].text == QChar(c); }

// Takes off one pair of quotes and undoes doubling, so "a""b" in double quotes becomes a"b. Bare
// names, and text in single quotes, come back unchanged.
QString unquoted(const QString& name) {
  if (name.size() >= 2 && (name[0] == '"' || name[0] == '`' || name[0] == '[')) {
    QString inner = name.mid(1, name.size() - 2);
    if (name[0] != '[') inner.replace(QString(2, name[0]), QString(name[0]));
    return inner;
  }
  return name;
}

QString quoted(const QString& name) { return '"' + QString(name).replace('"', "\"\"") + '"'; }

// Joins the tokens from from up to, not including, to with single spaces; a to past the end is cut
// to the end.
QString join(const std::vector<Token>& t, size_t from, size_t to) {
  QStringList parts;
  for (size_t i = from; i < to && i < t.size(); ++i) parts << t[i].text;
  return parts.join(' ');
}

// Words are compared without case, and a quoted token never matches.
bool oneOf(const Token& t, std::initializer_list<const char*> words) {
  if (!t.word) return false;
  for (const char* w : words)
    if (t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0) return true;
  return false;
}

struct Column {
  // The whole definition, starting with the name as it was written; name holds it without quotes.
  QString sql;
  QString name;
  bool identity = false;
  bool hasDefault = false;
  bool notNull = false;
};

// One column definition of Jet's DDL, in SQLite's form.
Column translateColumn(const std::vector<Token>& t) {
  // For example, Name varchar(50) becomes Name TEXT COLLATE NOCASE CONSTRAINT "ew_len_50_Name"
  // CHECK (length(Name) <= 50).
  Column col;
  // An empty part comes from a stray comma, from empty parentheses, or from an ADD with nothing
  // behind it.
  if (t.empty()) refuse(QStringLiteral("缺少字段定义"));
  col.name = unquoted(t[0].text);
  size_t i = 1;
  QString type;
  // Stays -1 for fields without a length check.
  int limit = -1;
  bool yesNo = false;
  // Tried before the branch for types without a length, which would otherwise take varchar(50) as
  // 255 and leave the parentheses behind.
  if (i < t.size() && oneOf(t[i], {"varchar", "char", "nvarchar", "nchar", "text", "character"}) &&
      isPunct(t, i + 1, '(')) {
    bool ok = false;
    // A missing, non-numeric or overflowing length leaves ok false, and zero is refused as well.
    limit = i + 2 < t.size() ? t[i + 2].text.toInt(&ok) : 0;
    if (!ok || limit <= 0 || !isPunct(t, i + 3, ')')) refuse(QStringLiteral("字段长度无效"));
    type = QStringLiteral("TEXT COLLATE NOCASE");
    i += 4;
  } else if (i < t.size() && oneOf(t[i], {"varchar", "char", "nvarchar", "nchar", "character"})) {
    limit = 255;  // Jet's size when none is given
    type = QStringLiteral("TEXT COLLATE NOCASE");
    ++i;
  } else if (i < t.size() && oneOf(t[i], {"text", "memo", "longtext", "longchar", "ntext"})) {
    // No limit is set, so no length check is added.
    type = QStringLiteral("TEXT COLLATE NOCASE");
    ++i;
  } else if (i < t.size() && oneOf(t[i], {"integer", "int", "long"}) && is(t, i + 1, "identity")) {
    // identity(1,1): the only form the system writes.
    if (!(isPunct(t, i + 2, '(') && i + 3 < t.size() && t[i + 3].text == "1" && isPunct(t, i + 4, ',') &&
          i + 5 < t.size() && t[i + 5].text == "1" && isPunct(t, i + 6, ')')))
      refuse(QStringLiteral("只支持 identity(1,1)"));
    col.identity = true;
    type = QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    // Seven tokens: the type, identity, the two parentheses, the two ones and the comma.
    i += 7;
  } else if (i < t.size() && oneOf(t[i], {"yesno", "bit", "logical"})) {
    type = QStringLiteral("INTEGER");
    yesNo = true;
    ++i;
  } else if (i < t.size() && oneOf(t[i], {"double", "float", "single"})) {
    type = QStringLiteral("REAL");
    ++i;
  } else if (i < t.size() && oneOf(t[i], {"longbinary", "image", "oleobject"})) {
    type = QStringLiteral("BLOB");
    ++i;
  }
  // Takes what follows the type. A type matched by no branch, such as a plain integer, is still at
  // i and so is copied through as written.
  QStringList rest;
  for (; i < t.size(); ++i) {
    // The type text already says PRIMARY KEY, and SQLite refuses a second one on the table.
    if (col.identity && is(t, i, "primary") && is(t, i + 1, "key")) {
      ++i;  // part of the id already
      continue;
    }
    // The flags only take note; the words themselves still go into rest.
    if (is(t, i, "default")) col.hasDefault = true;
    if (is(t, i, "not") && is(t, i + 1, "null")) col.notNull = true;
    rest << t[i].text;
  }
  // A Yes/No field is never Null and starts as No, in new rows and in the rows a new column
  // meets.
  if (yesNo && !col.notNull) {
    rest << QStringLiteral("NOT NULL");
    col.notNull = true;
  }
  // NOT NULL needs this default when the field is added to a table that has rows, or SQLite
  // refuses it. Done yesno gives Done INTEGER NOT NULL DEFAULT 0, while a default already given is
  // kept.
  if (yesNo && !col.hasDefault) {
    rest << QStringLiteral("DEFAULT 0");
    col.hasDefault = true;
  }
  QStringList parts{t[0].text};
  if (!type.isEmpty()) parts << type;
  if (!rest.isEmpty()) parts << rest.join(' ');
  // A Null passes the check, because length(Null) <= 50 is Null and a CHECK fails only on false.
  if (limit > 0)
    parts << QStringLiteral("CONSTRAINT %1 CHECK (length(%2) <= %3)")
                 .arg(quoted(lengthCheckName(col.name, limit)), t[0].text)
                 .arg(limit);
  col.sql = parts.join(' ');
  return col;
}

// Goes by the first word alone, so a field with one of these names has to be quoted to be read as
// a field.
bool isTableConstraint(const std::vector<Token>& t) {
  return !t.empty() && oneOf(t[0], {"constraint", "primary", "unique", "check", "foreign"});
}

// Splits the tokens between from and to at the commas outside parentheses.
std::vector<std::vector<Token>> splitTopLevel(const std::vector<Token>& t, size_t from, size_t to) {
  // Starts with one part, so an empty range gives one empty part, which translateColumn refuses.
  std::vector<std::vector<Token>> parts(1);
  int depth = 0;
  for (size_t i = from; i < to; ++i) {
    if (isPunct(t, i, '(')) ++depth;
    if (isPunct(t, i, ')')) --depth;
    // The commas in identity(1,1) or primary key (a, b) lie deeper and do not split.
    if (depth == 0 && isPunct(t, i, ',')) {
      parts.emplace_back();
      continue;
    }
    parts.back().push_back(t[i]);
  }
  return parts;
}

Translation createTable(const std::vector<Token>& t, const QString& sql) {
  // create table [if not exists] NAME ( defs ) [rest]
  const size_t at = is(t, 2, "if") && is(t, 3, "not") && is(t, 4, "exists") ? 5 : 2;
  Translation out;
  if (!isPunct(t, at + 1, '(')) {  // "create table ... as select": no column types to translate
    out.sql = sql;
    return out;
  }
  // Zero can stand for not found, since the table name and the opening parenthesis come before it.
  size_t close = 0;
  int depth = 0;
  for (size_t i = at + 1; i < t.size(); ++i) {
    if (isPunct(t, i, '(')) ++depth;
    // The depth falls only on a closing parenthesis; the one after varchar(50 brings it back to 1,
    // not 0, and the search goes on.
    if (isPunct(t, i, ')') && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == 0) refuse(QStringLiteral("括号不成对"));
  QStringList defs;
  int identities = 0;
  for (const auto& part : splitTopLevel(t, at + 2, close)) {
    if (isTableConstraint(part)) {
      // Table constraints get no translation, only single spaces between their tokens.
      defs << join(part, 0, part.size());
      continue;
    }
    Column c = translateColumn(part);
    identities += c.identity ? 1 : 0;
    defs << c.sql;
  }
  // Each identity field is written as the primary key, and a table can have just one.
  if (identities > 1) refuse(QStringLiteral("一个表只能有一个 identity 字段"));
  out.table = unquoted(t[at].text);
  out.sql =
      QStringLiteral("CREATE TABLE %1%2 (%3)")
          .arg(at == 5 ? QStringLiteral("IF NOT EXISTS ") : QString(), t[at].text, defs.join(QStringLiteral(", ")));
  // Whatever follows the definitions, such as WITHOUT ROWID, is kept.
  if (close + 1 < t.size()) out.sql += ' ' + join(t, close + 1, t.size());
  return out;
}

Translation addColumn(const std::vector<Token>& t) {
  // alter table NAME add [column] def
  size_t def = is(t, 4, "column") ? 5 : 4;
  // The clamp covers a statement that ends at add: the part is then empty and translateColumn
  // refuses it.
  std::vector<Token> part(t.begin() + static_cast<std::ptrdiff_t>(std::min(def, t.size())), t.end());
  Column c = translateColumn(part);
  // SQLite cannot add a PRIMARY KEY column to an existing table.
  if (c.identity) refuse(QStringLiteral("不能向已有的表添加 identity 字段"));
  Translation out;
  out.addsColumn = true;
  out.table = unquoted(t[2].text);
  out.column = c.name;
  // SQLite shows a new column's default in the rows already there. The flag marks the fields where
  // those rows could hold Null instead: n integer default 5 sets it, a yesno field does not, being
  // NOT NULL.
  out.clearOldRows = c.hasDefault && !c.notNull;
  out.sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(t[2].text, c.sql);
  return out;
}

}  // namespace

Translation translate(const QString& sql) {
  // Runs for every statement, so an unclosed quote raises here whatever the statement is.
  const std::vector<Token> t = tokenize(sql);
  if (is(t, 0, "create") && is(t, 1, "table") && t.size() > 2) return createTable(t, sql);
  if (is(t, 0, "alter") && is(t, 1, "table") && is(t, 3, "add") &&
      !(t.size() > 4 && oneOf(t[4], {"constraint", "primary", "unique", "check", "foreign"})))
    return addColumn(t);
  Translation out;
  out.sql = sql;
  return out;
}

// The limit stands before the name so that the name can be read back whole, underscores and digits
// included: ew_len_50_A_1 is limit 50 on A_1. A change here needs the same change in the pattern
// of parseLengthCheck.
QString lengthCheckName(const QString& column, int limit) {
  return QStringLiteral("ew_len_%1_%2").arg(limit).arg(column);
}

bool parseLengthCheck(const QString& message, QString* column, int* limit) {
  static const QRegularExpression re(QStringLiteral("CHECK constraint failed: ew_len_(\\d+)_(.+)$"));
  const auto m = re.match(message);
  // Leaves column and limit untouched when the message is about something else.
  if (!m.hasMatch()) return false;
  *limit = m.captured(1).toInt();
  *column = m.captured(2);
  return true;
}

}  // namespace platform::db::ddl
