// mvkpreview on the demo release: eight pictures of the VGA text screen, in its colours.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int cell_width = 9, cell_height = 16;  // the VGA text font

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::tuple<int, int, int> at(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

bool read_png(const fs::path& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

// The colours found in one text cell of the picture.
std::set<std::tuple<int, int, int>> colours_of_cell(const Picture& p, int column, int row) {
    std::set<std::tuple<int, int, int>> found;
    for (int y = 0; y < cell_height; ++y)
        for (int x = 0; x < cell_width; ++x)
            found.insert(p.at(column * cell_width + x, row * cell_height + y));
    return found;
}

TEST(Mvkpreview, DrawsTheDemoReleasesEightScreensInTheirAttributeColours) {
    const fs::path work =
        fs::temp_directory_path() / ("mvkpreview-test-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "release");
    fs::copy(DEMO_RELEASE, work / "release", fs::copy_options::recursive);
    const std::string command = "cd '" + (work / "release").string() +
                                "' && '" MVKPREVIEW_PATH "' '" + (work / "out").string() + "' 2>'" +
                                (work / "err").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

    for (const char* name :
         {"title", "menu", "credits", "destination", "installing", "info", "list", "farewell"}) {
        Picture p;
        ASSERT_TRUE(read_png(work / "out" / (std::string(name) + ".png"), p)) << name;
        EXPECT_EQ(p.width, 80 * cell_width) << name;
        EXPECT_EQ(p.height, 25 * cell_height) << name;
    }
    // The release folder is left as it was: the extractor never ran there.
    EXPECT_FALSE(fs::exists(work / "release" / "GAMES"));

    // Menu item 1 is bright white on cyan (3Fh), item 2 black on cyan (30h).
    Picture menu;
    ASSERT_TRUE(read_png(work / "out" / "menu.png", menu));
    const std::tuple<int, int, int> cyan{0, 170, 170}, white{255, 255, 255}, black{0, 0, 0};
    using Colours = std::set<std::tuple<int, int, int>>;
    EXPECT_EQ(colours_of_cell(menu, 25, 6), (Colours{cyan, white}));  // "V" of "View"
    EXPECT_EQ(colours_of_cell(menu, 25, 7), (Colours{cyan, black}));

    // Without install.dat the installation screens cannot be taken: said so, exit code 1.
    fs::remove(work / "release" / "install.dat");
    const int missing = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(missing) && WEXITSTATUS(missing) == 1);
    std::ifstream err(work / "err");
    const std::string message((std::istreambuf_iterator<char>(err)), {});
    EXPECT_NE(message.find("install.dat is missing"), std::string::npos) << message;
    fs::remove_all(work);
}

}  // namespace
