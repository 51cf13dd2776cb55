/*
 * Exercises RequestUploads, which gathers the numbered pieces of one request under an id from
 * begin() and hands them back in index order from finish(). Only one upload is open at a time:
 * begin() ends the one before and clear() ends it too. finish() closes the upload, whether it
 * fails or not. upload_piece_of reads the id and index back out of a piece's path.
 */
#include "request_uploads.h"

#include <gtest/gtest.h>

namespace wm::shell {
namespace {

TEST(RequestUploads, PiecesUnderTheOpenIdComeBackInOrder) {
    RequestUploads uploads;
    auto id = uploads.begin();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->size(), 32u);
    // Pieces arrive out of order; finish() sorts them by index, not by arrival.
    EXPECT_TRUE(uploads.add(*id, 2, "c").ok());
    EXPECT_TRUE(uploads.add(*id, 0, "a").ok());
    EXPECT_TRUE(uploads.add(*id, 1, "b").ok());
    auto pieces = uploads.finish(*id);
    ASSERT_TRUE(pieces.ok()) << pieces.error();
    EXPECT_EQ(*pieces, (std::vector<std::string>{"a", "b", "c"}));
    // A finished upload is gone, so a second finish() under the same id fails.
    EXPECT_FALSE(uploads.open());
    EXPECT_EQ(uploads.finish(*id).error(), "No request is being sent under that id");
}

TEST(RequestUploads, RefusedPiecesEndTheUploadWithTheirReason) {
    struct Case {
        const char* what;
        std::function<void(RequestUploads&, const std::string&)> act;
        std::string error;
    };
    const Case cases[] = {
        {"a gap", [](RequestUploads& u, const std::string& id) { (void)u.add(id, 0, "a"), (void)u.add(id, 2, "c"); },
         "A piece of the request is missing"},
        {"nothing at all", [](RequestUploads&, const std::string&) {}, "A piece of the request is missing"},
        {"a piece twice", [](RequestUploads& u, const std::string& id) { (void)u.add(id, 0, "a"), (void)u.add(id, 0, "a"); },
         "A piece of the request came twice"},
        {"a piece too long to read",
         [](RequestUploads& u, const std::string& id) {
             (void)u.add(id, 0, "a");
             // A refusal's reason is kept: the later good piece does not clear it, and finish()
             // reports this reason.
             u.refuse(id, "A piece of the request is larger than the bridge takes");
             (void)u.add(id, 1, "b");
         },
         "A piece of the request is larger than the bridge takes"},
        {"past the longest request",
         [](RequestUploads& u, const std::string& id) {
             (void)u.add(id, 0, std::string(1 << 19, 'x'));
             (void)u.add(id, 1, std::string((1 << 19) + 1, 'y'));
         },
         "The request is larger than the bridge takes (1 MiB)"},
    };
    // Each case gets a fresh upload with a 1 MiB limit, so one case's refusal cannot leak into the
    // next.
    for (const Case& c : cases) {
        // 1 << 20 bytes is the limit: the last case sends 524288 + 524289 = 1048577 bytes, one
        // byte over it.
        RequestUploads uploads(1 << 20);
        auto id = uploads.begin();
        ASSERT_TRUE(id.ok());
        c.act(uploads, *id);
        auto pieces = uploads.finish(*id);
        ASSERT_FALSE(pieces.ok()) << c.what;
        EXPECT_EQ(pieces.error(), c.error) << c.what;
    }
}

TEST(RequestUploads, OnlyTheOpenUploadTakesPieces) {
    RequestUploads uploads;
    // Before any begin() every id is unknown.
    EXPECT_EQ(uploads.add(std::string(32, '0'), 0, "a").error(), "No request is being sent under that id");
    auto first = uploads.begin();
    auto second = uploads.begin();  // ends the first
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(uploads.add(*first, 0, "a").ok());
    EXPECT_TRUE(uploads.add(*second, 0, "b").ok());
    // clear() ends the open upload, so its id takes no more pieces.
    uploads.clear();
    EXPECT_FALSE(uploads.add(*second, 1, "c").ok());
}

TEST(RequestUploads, PathsOfPieces) {
    const std::string id(32, 'a');
    EXPECT_EQ(upload_piece_of("/__request/" + id + "/0"), (std::pair{id, std::size_t{0}}));
    EXPECT_EQ(upload_piece_of("/__request/" + id + "/123"), (std::pair{id, std::size_t{123}}));
    // Refused: a missing, empty, non-digit or signed index, an extra segment, a 31-character or
    // upper-case id, another prefix, and a ten-digit index.
    for (std::string bad : {"/__request/" + id, "/__request/" + id + "/", "/__request/" + id + "/x",
                            "/__request/" + id + "/-1", "/__request/" + id + "/1/2", "/__request/" + id.substr(1) + "/0",
                            "/__request/" + std::string(32, 'A') + "/0", "/__answer/" + id + "/0",
                            "/__request/" + id + "/1234567890"})
        EXPECT_EQ(upload_piece_of(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace wm::shell
