// What the program and zorv-wallpaper-layer say to each other, and which picture each output
// gets.
#include "platform/linux/wayland/layer_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace {

using namespace std::string_literals;

TEST(LayerRequest, ARequestReadsBackOnlyWhenWholeAndWellFormed) {
    std::vector<LayerAssignment> sent{{"DP-1", "/home/u/a b.jpg", 3840, 2160},
                                      {"HDMI-A-1", "/tmp/é\n.png", 1, 1}};
    std::string bytes = encode_show_request(sent);
    std::vector<LayerAssignment> read;
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_EQ(decode_show_request(bytes.substr(0, cut), read), RequestParse::incomplete) << cut;
    ASSERT_EQ(decode_show_request(bytes, read), RequestParse::complete);
    EXPECT_EQ(read, sent);

    struct Case {
        std::string bytes;
        RequestParse parse;
    };
    // The fields, each ended by a NUL byte, and the empty field that ends a request.
    auto request = [](std::initializer_list<std::string> fields) {
        std::string joined;
        for (const std::string& field : fields) joined += field + '\0';
        return joined + '\0';
    };
    const Case cases[] = {
        {request({"show"}), RequestParse::bad},                    // nothing to show
        {request({"show", "DP-1"}), RequestParse::bad},            // a name without a path
        {request({"show", "DP-1", "/a.jpg"}), RequestParse::bad},  // a picture without a size
        {request({"paint", "DP-1", "/a.jpg", "64x64"}), RequestParse::bad},  // another word
        {request({"show", "DP-1", "/a.jpg", "64x64"}) + "extra", RequestParse::bad},
        {request({"show", "*", "/a.jpg", "0x64"}), RequestParse::bad},      // an empty picture
        {request({"show", "*", "/a.jpg", "20000x64"}), RequestParse::bad},  // too wide to be
        {request({"show", "*", "/a.jpg", "-4x64"}), RequestParse::bad},
        {request({"show", "*", "/a.jpg", "64x"}), RequestParse::bad},
        {request({"show", "*", "/a.jpg", "64x64"}), RequestParse::complete},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_show_request(c.bytes, read), c.parse) << c.bytes;
    // The request to end is none to show, and only it is.
    EXPECT_EQ(decode_show_request(encode_quit_request(), read), RequestParse::bad);
    EXPECT_TRUE(is_quit_request(encode_quit_request()));
    EXPECT_FALSE(is_quit_request(bytes));
    EXPECT_FALSE(is_quit_request("quit\0"s));
}

TEST(LayerRequest, AnswersAreOneLine) {
    EXPECT_EQ(encode_answer(""), "ok\n");
    EXPECT_EQ(encode_answer("cannot read\n/a.jpg"), "error: cannot read /a.jpg\n");
    EXPECT_EQ(decode_answer("ok"), "");
    EXPECT_EQ(decode_answer("error: cannot read /a.jpg"), "cannot read /a.jpg");
    EXPECT_EQ(decode_answer("error: "), std::nullopt);
    EXPECT_EQ(decode_answer("fine"), std::nullopt);
}

TEST(LayerRequest, EachOutputGetsItsOwnPictureElseTheSharedOneElseTheFirst) {
    std::vector<std::string> pictures{"/a.jpg", "/b.jpg"};
    std::vector<std::string> outputs{"DP-1", "DP-2", "DP-3"};
    std::vector<LayerAssignment> own = assign_pictures(pictures, outputs);
    EXPECT_THAT(own,
                ElementsAre(LayerAssignment{"DP-1", "/a.jpg"}, LayerAssignment{"DP-2", "/b.jpg"},
                            LayerAssignment{"DP-3", "/a.jpg"}));
    // An output that came later has no picture of its own: the first one.
    EXPECT_EQ(picture_for_output(own, "DP-2"), &own[1]);
    EXPECT_EQ(picture_for_output(own, "HDMI-A-1"), &own[0]);

    std::vector<LayerAssignment> shared = assign_pictures(std::span(pictures).first(1), outputs);
    EXPECT_THAT(shared, ElementsAre(LayerAssignment{"*", "/a.jpg"}));
    EXPECT_EQ(picture_for_output(shared, "DP-3"), &shared[0]);
    // Without names to tell the outputs apart, every output shows the first picture.
    EXPECT_THAT(assign_pictures(pictures, std::vector<std::string>{"DP-1", ""}),
                ElementsAre(LayerAssignment{"*", "/a.jpg"}));
    EXPECT_THAT(assign_pictures(pictures, {}), ElementsAre(LayerAssignment{"*", "/a.jpg"}));
    EXPECT_EQ(picture_for_output({}, "DP-1"), nullptr);
}

TEST(LayerRequest, EachCompositorHasASocketOfItsOwn) {
    EXPECT_EQ(resident_socket_path("/run/user/1000", "wayland-1"),
              "/run/user/1000/zorv-wallpaper-layer-wayland-1.sock");
    EXPECT_EQ(resident_socket_path("/run/user/1000/", "wayland-0"),
              "/run/user/1000/zorv-wallpaper-layer-wayland-0.sock");
    std::string by_path = resident_socket_path("/run/user/1000", "/tmp/sway/wayland-1");
    std::string other_path = resident_socket_path("/run/user/1000", "/tmp/sway2/wayland-1");
    EXPECT_THAT(by_path, testing::MatchesRegex("/run/user/1000/zorv-wallpaper-layer-[0-9a-f]{16}"
                                               "\\.sock"));
    EXPECT_NE(by_path, other_path);
    EXPECT_EQ(by_path, resident_socket_path("/run/user/1000", "/tmp/sway/wayland-1"));
}

}  // namespace
