/*
 * Tests how a package path is turned into the places of its CSV, its folder and its pictures, and
 * how picture paths are written for the machine that imports them. package_layout_for settles the
 * shape first; picture_path_prefix and package_place_refusal then combine that layout with an
 * import folder. picture_prefix_form goes the other way and tells from a prefix alone whether it
 * is local, Windows or Wine. The working directory is read where expected values depend on it.
 */
#include "package/package_layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace zuzi {
namespace {

// An empty value must parse too: the refusal test passes one for a package that stays on this
// machine.
ImportFolder folder_of(const std::string& value) {
  ImportFolder f;
  EXPECT_TRUE(parse_import_folder(value, &f, nullptr)) << value;
  return f;
}

TEST(PackageLayoutTest, APathGivesTheWholeShape) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    std::string given;
    // folder has no trailing slash and is empty for a CSV in the root, so folder + "/" + name
    // gives /春季 there and not //春季.
    std::string csv, folder, name;
  } cases[] = {
      {"/d/out/春季.csv", "/d/out/春季.csv", "/d/out", "春季"},
      {"/d/out/春季", "/d/out/春季.csv", "/d/out", "春季"},
      {"/d/out/Tom's shop.CSV", "/d/out/Tom's shop.CSV", "/d/out", "Tom's shop"},
      {"/d/out/a.b", "/d/out/a.b.csv", "/d/out", "a.b"},
      {"rel/p", std::string(cwd) + "/rel/p.csv", std::string(cwd) + "/rel", "p"},
      // One package, one folder, however it is named.
      {"./p.csv", std::string(cwd) + "/p.csv", std::string(cwd), "p"},
      {"/d//out/./春季.csv", "/d/out/春季.csv", "/d/out", "春季"},
      {"/d/out/../in/春季.csv", "/d/in/春季.csv", "/d/in", "春季"},
      {"/春季.csv", "/春季.csv", "", "春季"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    PackageLayout layout;
    ASSERT_TRUE(package_layout_for(c.given, &layout));
    EXPECT_EQ(layout.csvPath, c.csv);
    EXPECT_EQ(layout.folder, c.folder);
    EXPECT_EQ(layout.name, c.name);
    EXPECT_EQ(layout.package_folder(), c.folder + "/" + c.name);
    EXPECT_EQ(layout.desc_folder(), c.folder + "/" + c.name + "/desc");
    EXPECT_EQ(layout.main_picture_path("0123"), c.folder + "/" + c.name + "/0123.tbi");
    EXPECT_EQ(layout.desc_picture_path("ab.jpg"), c.folder + "/" + c.name + "/desc/ab.jpg");
  }
  PackageLayout none;
  // A package needs a name: an empty path has none, and "/d/out/.csv" has nothing left once the
  // extension is removed.
  EXPECT_FALSE(package_layout_for("", &none));
  EXPECT_FALSE(package_layout_for("/d/out/.csv", &none));
}

TEST(PackageLayoutTest, EachFormHasItsPrefix) {
  PackageLayout layout;
  ASSERT_TRUE(package_layout_for("/home/卖家/out (1)/春季.csv", &layout));
  struct Case {
    const char* what;
    ImportFolder folder;
    // Ends with the separator of its form. Wine keeps the whole local path behind Z:, while a
    // drive or UNC folder replaces /home/卖家/out (1) and takes over only the package name.
    std::string prefix;
  } cases[] = {
      {"this machine", ImportFolder{}, "/home/卖家/out (1)/春季/"},
      {"Wine", folder_of("wine"), "Z:\\home\\卖家\\out (1)\\春季\\"},
      {"a drive folder", folder_of("D:/淘宝数据包/"), "D:\\淘宝数据包\\春季\\"},
      {"a drive root", folder_of("E:\\"), "E:\\春季\\"},
      {"a UNC share", folder_of("\\\\srv\\share"), "\\\\srv\\share\\春季\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prefix = picture_path_prefix(layout, c.folder);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(prefix_name(prefix), "春季");
    EXPECT_EQ(std::string(prefix_folder(prefix)) + "春季" + prefix.back(), prefix);
    // The job's own form of a picture path agrees.
    EXPECT_EQ(prefix + "desc" + prefix.back() + "f.jpg",
              import_picture_path(c.folder, layout.desc_picture_path("f.jpg")));
  }
}

TEST(PackageLayoutTest, APrefixTellsItsForm) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Builds a Wine path from a directory that exists on this machine, which is what sets it apart
  // from a mapped drive Z:. The package folder itself is not created. Replacing single bytes is
  // sound in UTF-8, where '/' never occurs inside a longer character.
  std::string here = std::string("Z:") + cwd + "/春季/";
  for (char& c : here) {
    if (c == '/') c = '\\';
  }
  struct Case {
    const char* what;
    std::string prefix;
    bool known;
    // Compared only when known is true; in the other cases the value is just a filler.
    PathForm form;
  } cases[] = {
      {"this machine", "/o/春季/", true, PathForm::kLocal},
      {"a drive", "D:\\包\\春季\\", true, PathForm::kWindows},
      {"a UNC share", "\\\\srv\\s\\春季\\", true, PathForm::kWindows},
      {"Z: of a path of this machine ending in the package", here, true, PathForm::kWine},
      {"Z: of a mapped drive", "Z:\\网盘\\数据包\\春季\\", true, PathForm::kWindows},
      {"Z: of this machine but another name", here.substr(0, here.size() - 7) + "秋季\\", true,
       PathForm::kWindows},
      {"z: in lower case", "z:\\网盘\\春季\\", true, PathForm::kWindows},
      {"no name", "/", false, PathForm::kLocal},
      {"relative", "o/春季/", false, PathForm::kLocal},
      {"two slashes", "//h/春季/", false, PathForm::kLocal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PathForm form = PathForm::kLocal;
    EXPECT_EQ(picture_prefix_form(c.prefix, "春季", &form), c.known);
    if (c.known) {
      EXPECT_EQ(form, c.form);
    }
  }
}

TEST(PackageLayoutTest, PlacesThePackageJobRefuses) {
  struct Case {
    const char* what;
    std::string csv;
    std::string folder;
    std::string why;  // empty: none
  } cases[] = {
      {"a sound place", "/d/春季.csv", "", ""},
      {"GBK cannot hold the folder", "/d/数据😀/春季.csv", "", "GBK"},
      {"under a Windows folder only the name counts", "/d/数据😀/春季.csv", "D:\\x", ""},
      {"nor the name there", "/d/春季😀.csv", "D:\\x", "GBK"},
      {"too long for Windows", "/d/" + std::string(230, 'n') + ".csv", "D:\\x", "259"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageLayout layout;
    ASSERT_TRUE(package_layout_for(c.csv, &layout));
    const std::string refusal = package_place_refusal(layout, folder_of(c.folder));
    if (c.why.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_NE(refusal.find(c.why), std::string::npos) << refusal;
      // The refusal must also quote the CSV path, so that the user can tell which place was turned
      // down.
      EXPECT_NE(refusal.find(c.csv), std::string::npos) << refusal;
    }
  }
}

}  // namespace
}  // namespace zuzi
