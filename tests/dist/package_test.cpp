// The Debian package: CPack on this build into a temporary folder, then what Debian's
// own tools say about it (ZUZI_NEEDS_CLI ZUZI_NEEDS_SERVICE).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scoped_home.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;
using test::find_in_path;
using test::ProgramOptions;
using test::ProgramResult;
using test::run_program;

// CPack has to produce exactly this name, because package() looks for nothing else. A new version
// or revision must be changed here and in the Version check of ControlFields.
const char kPackageName[] = "zuzi_3.5-1_amd64.deb";

// A final line break adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Files and folders below root as relative paths, folders with a trailing '/'.
std::set<std::string> entries_below(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    // dpkg-deb lists folders with the same trailing slash, so both sets can be compared directly.
    if (entry.is_directory()) relative += '/';
    entries.insert(relative);
  }
  return entries;
}

// The package is made once for all tests, beside an install of the same build into a
// temporary /usr, to compare them.
class PackageTest : public ::testing::Test {
 protected:
  // Three folders are filled below the temporary one: out receives the package, usr the plain
  // install and x the unpacked package. Any failure leaves ready_ false, and SetUp then fails each
  // test with the collected log.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "zuzi-package-XXXXXX").string();
    // folder_ is still null here, which TearDownTestSuite checks for.
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = new fs::path(pattern);
    ProgramResult packed = run_program(
        ZUZI_CPACK_COMMAND, {"--config", std::string(ZUZI_BUILD_DIR) + "/CPackConfig.cmake", "-B",
                             (*folder_ / "out").string()});
    log_ = packed.out + packed.err;
    ProgramResult installed = run_program(
        ZUZI_CMAKE_COMMAND, {"--install", ZUZI_BUILD_DIR, "--prefix", (*folder_ / "usr").string()});
    log_ += installed.out + installed.err;
    // The file is looked for as well, since CPack can succeed and still write a package under
    // another name.
    ready_ = packed.exitCode == 0 && installed.exitCode == 0 && fs::exists(package());
    if (!ready_) return;
    // Unpacking with -x needs no root rights and runs none of the package's install scripts.
    ProgramResult extracted = run_program(find_in_path("dpkg-deb"),
                                          {"-x", package().string(), (*folder_ / "x").string()});
    ready_ = extracted.exitCode == 0;
    log_ += extracted.err;
  }
  static void TearDownTestSuite() {
    if (folder_ == nullptr) return;
    std::error_code ignored;
    fs::remove_all(*folder_, ignored);
    delete folder_;
    folder_ = nullptr;
  }
  // This also protects the helpers below, which dereference folder_ without a check.
  void SetUp() override { ASSERT_TRUE(ready_) << log_; }

  static fs::path package() { return *folder_ / "out" / kPackageName; }
  static fs::path extracted() { return *folder_ / "x"; }

  // The value is read from the finished package and not from the CPack settings. dpkg-deb ends it
  // with a line break, which is cut off so that tests can compare exact strings.
  static std::string field(const std::string& name) {
    ProgramResult r = run_program(find_in_path("dpkg-deb"), {"-f", package().string(), name});
    std::string value = r.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  static fs::path* folder_;
  static bool ready_;
  static std::string log_;
};

fs::path* PackageTest::folder_ = nullptr;
bool PackageTest::ready_ = false;
std::string PackageTest::log_;

TEST_F(PackageTest, ControlFields) {
  EXPECT_EQ(field("Package"), "zuzi");
  EXPECT_EQ(field("Version"), "3.5-1");
  EXPECT_EQ(field("Architecture"), "amd64");
  // Only the form "name <address>" is checked, so the maintainer can change without an edit here.
  const std::string maintainer = field("Maintainer");
  EXPECT_NE(maintainer.find(" <"), std::string::npos) << maintainer;
  EXPECT_NE(maintainer.find('@'), std::string::npos) << maintainer;

  // Dependencies by package name, without their versions.
  std::set<std::string> depends;
  std::stringstream list(field("Depends"));
  std::string item;
  while (std::getline(list, item, ',')) {
    // For " libc6 (>= 2.34)" start is 1 and end is 6, which gives "libc6". Without a version end
    // is npos and the rest of the item is taken. Of alternatives such as "a | b" only the first
    // name is kept.
    const size_t start = item.find_first_not_of(' ');
    const size_t end = item.find_first_of(" (", start);
    depends.insert(item.substr(start, end == std::string::npos ? end : end - start));
  }
  std::set<std::string> libraries;
  for (const auto& entry : fs::directory_iterator(extracted() / "usr/bin")) {
    // The NEEDED entries are the libraries a program links directly. What those libraries need in
    // turn is left to the dependencies of their own packages.
    ProgramResult dynamic =
        run_program(find_in_path("readelf"), {"-d", "-W", entry.path().string()});
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
    for (const std::string& line : lines_of(dynamic.out)) {
      const size_t needed = line.find("(NEEDED)");
      if (needed == std::string::npos) continue;
      // The name stands in brackets, as in "(NEEDED) Shared library: [libc.so.6]", and the
      // brackets themselves are cut off.
      const size_t from = line.find('[', needed), to = line.find(']', needed);
      ASSERT_NE(to, std::string::npos) << line;
      libraries.insert(line.substr(from + 1, to - from - 1));
    }
  }
  // With no libraries found, the checks below would have little or nothing to compare and could
  // pass without proving anything.
  ASSERT_FALSE(libraries.empty());
  // Each file the programs use comes from a package the package depends on: the
  // libraries they link, and what the window uses without linking it (Qt's platform
  // and image plugins, Qt's Chinese translation, the CJK font, the browser launch).
  std::vector<std::string> patterns = {"-S"};
  std::set<std::string> used;
  for (const std::string& library : libraries) {
    // The star stands for any folder, and the slash makes the pattern match the complete file name
    // and not just its end.
    patterns.push_back("*/" + library);
    used.insert(library);
  }
  if (ZUZI_WITH_GUI) {
    // These are opened or started at run time, so readelf cannot reveal them and they have to be
    // listed by hand.
    for (const char* file :
         {"/qt6/plugins/platforms/libqxcb.so", "/qt6/plugins/imageformats/libqjpeg.so",
          "/qt6/plugins/imageformats/libqgif.so", "/qt6/translations/qtbase_zh_CN.qm",
          "/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "/bin/xdg-open"}) {
      patterns.push_back(std::string("*") + file);
      // Only the file name is kept, because that is the form in which provided is filled below.
      used.insert(fs::path(file).filename().string());
    }
  }
  ProgramResult owners = run_program(find_in_path("dpkg-query"), patterns);
  // dpkg-query fails if even one pattern matches no installed file, so the machine running this
  // test needs all of these packages.
  ASSERT_EQ(owners.exitCode, 0) << owners.err;
  std::set<std::string> provided;  // files whose owner is depended on
  for (const std::string& line : lines_of(owners.out)) {
    // "libqt6core6:amd64: /usr/lib/x86_64-linux-gnu/libQt6Core.so.6"
    const size_t colon = line.rfind(": ");
    if (colon == std::string::npos) continue;
    std::stringstream names(line.substr(0, colon));
    std::string name;
    while (std::getline(names, name, ',')) {
      // Several owners are separated by a comma and a space, so later names start with a space.
      // The architecture after the colon is then dropped, because depends holds bare package
      // names.
      name = name.substr(name.find_first_not_of(' '));
      if (depends.count(name.substr(0, name.find(':'))) == 1) {
        provided.insert(fs::path(line.substr(colon + 2)).filename().string());
      }
    }
  }
  // Checked only after all lines are read, since a pattern can match files of several packages and
  // one owner among the dependencies is enough.
  for (const std::string& file : used) {
    EXPECT_EQ(provided.count(file), 1u) << file << " comes from no dependency";
  }
  // No program links the certificates, so the library check cannot notice that this dependency is
  // missing.
  EXPECT_EQ(depends.count("ca-certificates"), 1u) << "the system's roots for TLS";
  // Packages ending in -dev are for building, and a user should not have to install them.
  for (const std::string& name : depends) EXPECT_FALSE(name.ends_with("-dev")) << name;
}

TEST_F(PackageTest, FileListMatchesTheInstall) {
  ProgramResult listed = run_program(find_in_path("dpkg-deb"), {"-c", package().string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::set<std::string> inPackage;
  for (const std::string& line : lines_of(listed.out)) {
    // "drwxr-xr-x root/root 0 2026-12-15 10:45 ./usr/bin/"
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    // Adding 3 skips the space, the dot and the slash, so " ./usr/bin/" becomes "usr/bin/". The
    // package's top folder is listed as "./" and becomes empty, so it is not inserted.
    const size_t path = line.find(" ./");
    ASSERT_NE(path, std::string::npos) << line;
    const std::string entry = line.substr(path + 3);
    if (!entry.empty()) inPackage.insert(entry);
  }
  std::set<std::string> installed = entries_below(*folder_ / "usr");
  // entries_below leaves out its own root, so the usr folder itself is added by hand.
  std::set<std::string> expected = {"usr/"};
  for (const std::string& entry : installed) expected.insert("usr/" + entry);
  EXPECT_EQ(inPackage, expected);
}

TEST_F(PackageTest, StrippedProgramsAndCompressedDocuments) {
  for (const auto& entry : fs::directory_iterator(extracted() / "usr/bin")) {
    SCOPED_TRACE(entry.path().string());
    ProgramResult sections =
        run_program(find_in_path("readelf"), {"-S", "-W", entry.path().string()});
    EXPECT_EQ(sections.exitCode, 0) << sections.err;
    // The dynamic symbol table is named .dynsym and stays in a stripped program, so it does not
    // trip this search.
    EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << "not stripped";
    EXPECT_EQ(sections.out.find(".debug_"), std::string::npos) << "debug sections";
  }
  std::vector<fs::path> compressed = {extracted() / "usr/share/doc/zuzi/changelog.Debian.gz"};
  for (const auto& entry : fs::directory_iterator(extracted() / "usr/share/man/man1")) {
    compressed.push_back(entry.path());
  }
  // The changelog and at least two manual pages. An empty manual folder would otherwise let the
  // loop pass after one file.
  EXPECT_GE(compressed.size(), 3u);
  for (const fs::path& file : compressed) {
    SCOPED_TRACE(file.string());
    // gzip -9n: no file name (flag bit 3), no time, the maximum-compression mark.
    const std::string bytes = read_file(file);
    // A gzip header takes ten bytes, and the checks below index into it.
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3));
    EXPECT_EQ(bytes[3] & 0x08, 0) << "a file name is stored";
    // A stored time would make two builds of the same text differ, so these four bytes must be
    // zero.
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "a time is stored";
    EXPECT_EQ(bytes[8], 2) << "not compressed with -9";
  }
}

TEST_F(PackageTest, LintianReportsNoErrorOrWarning) {
  // Without this option lintian may shorten a long run of the same tag, and the output would be
  // incomplete.
  ProgramResult r =
      run_program(find_in_path("lintian"), {"--no-tag-display-limit", package().string()});
  ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;  // 1: tags were reported
  // Errors start with E: and warnings with W:, while the milder classes such as I: are let
  // through. The error output is searched in the same way.
  for (const std::string& line : lines_of(r.out)) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
  for (const std::string& line : lines_of(r.err)) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

TEST_F(PackageTest, AptResolvesEveryDependency) {
  ProgramOptions o;
  o.env["DEBIAN_FRONTEND"] = "noninteractive";
  // --simulate resolves the dependencies but installs nothing and needs no root rights. The full
  // path makes apt take the argument as a package file and not as a name to look up.
  ProgramResult r =
      run_program(find_in_path("apt-get"), {"install", "--simulate", package().string()}, o);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The space after the name keeps a longer package name that begins with zuzi from matching.
  EXPECT_NE(r.out.find("Inst zuzi "), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("E: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zuzi
