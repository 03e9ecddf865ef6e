/*
 * Feeds a table of server replies to common::XmlReply and reads the root's error child both as an
 * optional and as plain text.
 */
#include "common/xml_reply.h"
#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Case {
  const char* name;
  QString reply;
  bool document;
  std::optional<QString> error;  // the root's `error` child
};

TEST(XmlReply, DocumentAndDirectChildren) {
  // Only well-formed XML counts as a document: the HTML page is refused because it ends in a
  // second opening tag instead of a closing one.
  const Case cases[] = {
      {"empty", "", false, std::nullopt},
      {"plain text", "yes", false, std::nullopt},
      {"html error page", "<html><body>Server Error</body><html>", false, std::nullopt},
      {"cut off", "<root><error>x</er", false, std::nullopt},
      {"no root child", "<root/>", true, std::nullopt},
      {"empty element", "<root><error/></root>", true, ""},
      {"first of two", "<root><error>a</error><error>b</error></root>", true, "a"},
      {"only a grandchild", "<root><x><error>a</error></x></root>", true, std::nullopt},
      {"text of descendants", "<?xml version='1.0'?><root><error>a<b>c</b></error></root>", true, "ac"},
      {"name is case-sensitive", "<root><Error>a</Error></root>", true, std::nullopt},
  };
  for (const Case& c : cases) {
    const common::XmlReply read(c.reply);
    EXPECT_EQ(read.isDocument(), c.document) << c.name;
    // A missing child is nullopt and an empty element is an empty string. text() drops that
    // difference: both give an empty text in the next check.
    EXPECT_EQ(read.child("error"), c.error) << c.name;
    EXPECT_EQ(read.text("error"), c.error.value_or(QString())) << c.name;
  }
}

}  // namespace
