// The repack page's own pieces: base64 of the pictures inside it, the marks
// over a refused edit's pixels, and what stands where a picture is missing.
// The whole page as the front writes it is in repack_run_test.cpp, and in
// a browser in .ci/gallery.sh.

#include "cli/repack_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pak2bmp {
namespace {

TEST(RepackPage, Base64AsRfc4648Gives) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(base64(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())), want) << text;
  }
}

std::string section_of(const RepackPageEdit& e) {
  const std::string page = repack_page(std::span<const RepackPageEdit>(&e, 1), "out", "0 applied", PictureFormat{});
  const std::size_t at = page.find("<section");
  return at == std::string::npos ? std::string() : page.substr(at, page.find("</section>") - at);
}

// Marked pixels are drawn as runs along their rows, in any order given and
// each once; a run ends at its row's end. A refused edit whose picture the
// game could not make, and one that was not read, show why instead.
TEST(RepackPage, MarksAndMissingPictures) {
  DecodedImage edit;
  edit.kind = ImageKind::indexed;
  edit.width = 4;
  edit.height = 2;
  edit.pixels = {0, 1, 0, 1, 1, 0, 1, 0};
  edit.palette = {Rgba{0, 0, 0, 255}, Rgba{200, 8, 8, 255}};
  pack::PictureValues game;
  game.made = true;
  game.width = 4;
  game.height = 2;
  game.pixels.assign(8, 1);
  const std::vector<std::uint32_t> failed = {4, 3, 2, 3, 6, 8};  // 8: past the picture
  RepackPageEdit e;
  e.name = "OP001.BMP";
  e.line = "refused: 4 changed pixels <lie> outside";
  e.game = &game;
  e.edit = &edit;
  e.out = &game;
  e.failed = failed;
  std::string s = section_of(e);
  EXPECT_NE(s.find("data-marked=\"4\""), std::string::npos) << s;
  EXPECT_NE(s.find("d=\"M2 0h2v1h-2zM0 1h1v1h-1zM2 1h1v1h-1z\""), std::string::npos) << s;
  EXPECT_NE(s.find("refused: 4 changed pixels &lt;lie&gt; outside"), std::string::npos);
  EXPECT_NE(s.find("with the 4 pixels that could not be placed marked"), std::string::npos);

  pack::PictureValues unmade;
  e.game = &unmade;
  e.edit = nullptr;
  e.out = &unmade;
  s = section_of(e);
  EXPECT_NE(s.find("the game's own picture could not be made"), std::string::npos);
  EXPECT_NE(s.find("<div class=\"none\">not read</div>"), std::string::npos);
  EXPECT_NE(s.find("data-marked=\"0\""), std::string::npos);
  EXPECT_EQ(s.find("data:image"), std::string::npos);
}

}  // namespace
}  // namespace pak2bmp
