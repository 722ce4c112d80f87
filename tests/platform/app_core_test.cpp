// The pure parts of the platform layer: device paths and the command line.

#include <gtest/gtest.h>

#include "platform/device_paths.h"
#include "reader/command_line.h"

namespace {

namespace fs = std::filesystem;

TEST(MapDevicePath, Table) {
  CHostFolders desktop;
  desktop.documents = "/home/u/Documents";
  desktop.card = fs::path("/media/u/CARD");
  desktop.state = "/home/u/.local/state/slogo";
  CHostFolders noCard = desktop;
  noCard.card.reset();
  CHostFolders rooted = desktop;
  // With a root set, the whole device path is placed under it as it stands, and the documents,
  // card and state folders are no longer used: \windows\slogoo.usr becomes
  // /tmp/dev/windows/slogoo.usr.
  rooted.root = fs::path("/tmp/dev");

  struct Case {
    const char* name;
    const CHostFolders* folders;
    std::u16string path;
    const char* host;  // nullptr: not mapped
  };
  // A backslash at the start marks a device path, a slash a file of this machine, in which a
  // backslash is an ordinary character. Refused are names that could lead out of the mapped
  // folder: dots, and a slash inside a component, which the host would take as a separator. A NUL
  // would cut the path short in system calls, and a lone surrogate has no UTF-8 form.
  const Case cases[] = {
      {"document", &desktop, u"\\My Documents\\Books\\x.txt", "/home/u/Documents/Books/x.txt"},
      {"documents folder", &desktop, u"\\My Documents", "/home/u/Documents"},
      {"card", &desktop, u"\\Storage Card\\My Documents\\y.txt",
       "/media/u/CARD/My Documents/y.txt"},
      {"no card", &noCard, u"\\Storage Card\\My Documents\\y.txt", nullptr},
      {"state", &desktop, u"\\windows\\slogos.usr", "/home/u/.local/state/slogo/slogos.usr"},
      {"Cyrillic", &desktop, u"\\My Documents\\Книга.txt", "/home/u/Documents/Книга.txt"},
      {"rooted", &rooted, u"\\windows\\slogoo.usr", "/tmp/dev/windows/slogoo.usr"},
      {"rooted card", &rooted, u"\\Storage Card\\My Documents\\a",
       "/tmp/dev/Storage Card/My Documents/a"},
      {"other folder", &desktop, u"\\Program Files\\x", nullptr},
      {"dot dot", &desktop, u"\\My Documents\\..\\..\\etc\\passwd", nullptr},
      {"dot dot, rooted", &rooted, u"\\..\\etc\\passwd", nullptr},
      {"dot", &desktop, u"\\My Documents\\.\\x.txt", nullptr},
      {"slash inside a name", &rooted, u"\\My Documents\\../../x", nullptr},
      {"empty component", &desktop, u"\\My Documents\\\\x.txt", nullptr},
      {"relative", &desktop, u"My Documents\\x.txt", nullptr},
      {"empty", &desktop, u"", nullptr},
      {"lone surrogate", &desktop, std::u16string(u"\\My Documents\\") + char16_t(0xD800), nullptr},
      {"NUL in a name", &desktop, std::u16string(u"\\My Documents\\a") + char16_t(0) + u"b",
       nullptr},
      {"a file of this machine", &desktop, u"/tmp/Старый-учитель 2.txt",
       "/tmp/Старый-учитель 2.txt"},
      {"a file of this machine, rooted", &rooted, u"/tmp/a\\b.txt", "/tmp/a\\b.txt"},
      {"dot dot in a file of this machine", &desktop, u"/tmp/../etc/passwd", nullptr},
      {"trailing slash", &desktop, u"/tmp/", nullptr},
      {"the root alone", &desktop, u"/", nullptr},
  };
  for (const Case& c : cases) {
    const auto host = MapDevicePath(c.path, *c.folders);
    if (c.host == nullptr) {
      EXPECT_FALSE(host.has_value()) << c.name << ": " << (host ? host->string() : "");
    } else {
      // Stops the whole table at the first missing path, since the next line reads the value.
      ASSERT_TRUE(host.has_value()) << c.name;
      EXPECT_EQ(host->string(), c.host) << c.name;
    }
  }
}

TEST(DevicePathOf, FolderOfTheDeviceElseTheFileItself) {
  CHostFolders desktop;
  // The slash at the end is deliberate input: the folder must be recognised with it as well as
  // without it, as the card's is.
  desktop.documents = "/home/u/Documents/";
  desktop.card = fs::path("/media/u/CARD");
  desktop.state = "/home/u/.local/state/slogo";
  CHostFolders rooted = desktop;
  rooted.root = fs::path("/tmp/dev");
  struct Case {
    const char* name;
    const CHostFolders* folders;
    const char* host;
    std::u16string device;  // empty: none
  };
  // Folders are compared by whole components, so Documents2 is not inside Documents, and dots are
  // resolved before comparing. A backslash in a name under the documents has no device form,
  // because it would read as a separator; elsewhere the host path is returned and may keep it.
  // Bytes that are not UTF-8 cannot become UTF-16 at all.
  const Case cases[] = {
      {"in the documents", &desktop, "/home/u/Documents/Книги/a-b c.txt",
       u"\\My Documents\\Книги\\a-b c.txt"},
      {"on the card", &desktop, "/media/u/CARD/My Documents/x.fb2",
       u"\\Storage Card\\My Documents\\x.fb2"},
      {"elsewhere", &desktop, "/home/u/Downloads/-a.epub", u"/home/u/Downloads/-a.epub"},
      {"made plain", &desktop, "/home/u/./Documents/../Documents/a.txt", u"\\My Documents\\a.txt"},
      {"a name like the folder's", &desktop, "/home/u/Documents2/a.txt",
       u"/home/u/Documents2/a.txt"},
      {"under the device folder", &rooted, "/tmp/dev/My Documents/a.txt", u"\\My Documents\\a.txt"},
      {"outside the device folder", &rooted, "/home/u/Documents/a.txt", u"/home/u/Documents/a.txt"},
      {"backslash in the documents", &desktop, "/home/u/Documents/a\\b.txt", u""},
      {"backslash elsewhere", &desktop, "/tmp/a\\b.txt", u"/tmp/a\\b.txt"},
      {"not UTF-8", &desktop, "/tmp/a\xFF.txt", u""},
  };
  for (const Case& c : cases) {
    const auto device = DevicePathOf(c.host, *c.folders);
    // No result and an empty result count as the same here, which lets the table write "none" as
    // an empty string.
    EXPECT_EQ(device.value_or(u""), c.device) << c.name;
  }
}

TEST(OpenFormFile, ExactlyOpenAndOneFileElseTheCommandLineAsEver) {
  struct Case {
    std::vector<const char*> argv;
    const char* file;  // nullptr: not the open form
  };
  // Only three arguments with exactly "open" in second place are this form, in lower case and
  // without dashes. Whatever follows is then a file name, even a lone "-".
  const Case cases[] = {
      {{"slogo", "open", "Старый-учитель 1.txt"}, "Старый-учитель 1.txt"},
      {{"slogo", "open", "-"}, "-"},
      {{"slogo", "open"}, nullptr},
      {{"slogo", "open", "a-b.txt", "more"}, nullptr},
      {{"slogo", "Open", "a.txt"}, nullptr},
      {{"slogo", "--open", "a.txt"}, nullptr},
      {{"slogo", "-", "open", "a.txt"}, nullptr},
  };
  for (const Case& c : cases) {
    const auto file = OpenFormFile(int(c.argv.size()), c.argv.data());
    // The text "(none)" stands in for a missing value on both sides, so one comparison covers both
    // kinds of row.
    EXPECT_EQ(file.value_or("(none)"), c.file ? c.file : "(none)") << c.argv[1];
  }
}

TEST(JoinArguments, SpacesAndDecoding) {
  struct Case {
    const char* name;
    std::vector<const char*> argv;
    std::u16string text;
  };
  // The program's name is left out, so "slogo" alone gives an empty text. Bad UTF-8 is replaced,
  // not dropped: a sequence cut short gives one U+FFFD, the overlong C0 AF one for each byte. The
  // "b" after \xFF is a separate literal because it would otherwise be read as another hex digit.
  const Case cases[] = {
      {"none", {"slogo"}, u""},
      {"joined with single spaces", {"slogo", "-", "привет,", "мама"}, u"- привет, мама"},
      {"invalid byte",
       {"slogo",
        "-a\xFF"
        "b"},
       u"-a\uFFFDb"},
      {"truncated sequence", {"slogo", "-\xD0"}, u"-\uFFFD"},
      {"overlong", {"slogo", "-\xC0\xAF"}, u"-\uFFFD\uFFFD"},
      {"astral", {"slogo", "-\xF0\x9F\x98\x80"}, u"-\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinArguments(static_cast<int>(c.argv.size()), c.argv.data()), c.text) << c.name;
  }
}

}  // namespace
