// Form bodies read as they arrive: the same form whatever pieces the network
// cuts the body into, and the limits of what a form may be.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "Form.h"

namespace tarvex::server {
namespace {

constexpr const char* Type = "multipart/form-data; boundary=b0x";

// Content that looks like the start of a delimiter without being one.
const std::string Tricky = std::string("\r\n--b0\r\r\n--b0y\xff\x00\r\n-", 17) + "\r\n--b";

// One body with the variations a reader must take: text before the first and after the last
// delimiter, spaces after a delimiter, a header name in lower case, a repeated field and an empty
// one. The photo ends in the first bytes of a delimiter, directly followed by the real one, so a
// search that has begun a partial match must be able to start over.
std::string Body() {
    return "preamble\r\n--b0x\r\nContent-Disposition: form-data; name=\"sessionId\"\r\n\r\n0123"
           "\r\n--b0x  \r\ncontent-disposition: form-data; name=\"photo\"; filename=\"photo.jpg\"\r\n"
           "Content-Type: image/jpeg\r\n\r\n" +
           Tricky +
           "\r\n--b0x\r\nContent-Disposition: form-data; name=\"sessionId\"\r\n\r\nrepeat ignored"
           "\r\n--b0x\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n"
           "\r\n--b0x--\r\nepilogue";
}

// How the body reaches the reader: fed from the network's buffers, or
// put in place where the reader lends room (a body read back from disk).
enum class Way { Fed, InPlace };

// The body cut at each of cuts (ascending), into the reader.
bool Give(FormReader& reader, std::string_view body, const std::vector<std::size_t>& cuts, Way way) {
    std::size_t at = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        std::string_view piece = body.substr(at, (i < cuts.size() ? cuts[i] : body.size()) - at);
        at += piece.size();
        if (way == Way::Fed) {
            if (!reader.Feed(piece)) return false;
            continue;
        }
        std::span<char> room = reader.Room(piece.size());
        if (room.size() != piece.size()) return false;
        std::copy(piece.begin(), piece.end(), room.begin());
        if (!reader.Placed(piece.size())) return false;
    }
    return true;
}

std::optional<Form> ReadInPieces(const std::string& type, const std::string& body, std::size_t piece,
                                 Way way = Way::Fed, std::size_t limit = 1 << 20) {
    FormReader reader(type, limit, body.size());
    std::vector<std::size_t> cuts;
    for (std::size_t at = piece; at < body.size(); at += piece) cuts.push_back(at);
    if (!Give(reader, body, cuts, way)) return std::nullopt;
    return reader.Finish();
}

void ExpectTheForm(const std::optional<Form>& form) {
    ASSERT_TRUE(form);
    ASSERT_TRUE(form->Field("sessionId"));
    EXPECT_EQ(*form->Field("sessionId"), "0123") << "the first of a repeated field counts";
    ASSERT_TRUE(form->File("photo"));
    EXPECT_EQ(form->File("photo")->content, Tricky);
    EXPECT_EQ(form->File("photo")->filename, "photo.jpg");
    EXPECT_EQ(form->File("photo")->contentType, "image/jpeg");
    ASSERT_TRUE(form->Field("note"));
    EXPECT_EQ(*form->Field("note"), "");
}

TEST(FormTest, AMultipartBodyReadsTheSameWhateverItsPieces) {
    std::string body = Body();
    for (Way way : {Way::Fed, Way::InPlace}) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{7},
                                  std::size_t{13}, std::size_t{64}, body.size()}) {
            SCOPED_TRACE((way == Way::Fed ? "fed" : "in place") + std::string(", pieces of ") + std::to_string(piece));
            ExpectTheForm(ReadInPieces(Type, body, piece, way));
        }
    }
}

// Read back in place, the photo is written once, into the buffer lent for
// it, wherever the pieces end: before, inside or after its headers, its
// bytes or its delimiter; fed and placed pieces may follow each other.
TEST(FormTest, InPlaceThePhotoStaysInTheLentBufferWhereverTheBodyIsCut) {
    std::string body = Body();
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        for (std::size_t second = cut; second <= body.size(); second += 41) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " and " + std::to_string(second));
            FormReader reader(Type, 1 << 20, body.size());
            std::string lent;
            lent.reserve(body.size());
            const char* room = lent.data();
            reader.Lend(std::move(lent));
            std::string_view view(body);
            ASSERT_TRUE(Give(reader, view.substr(0, second), {cut}, Way::InPlace));
            ASSERT_TRUE(reader.Feed(view.substr(second, 7)));
            ASSERT_TRUE(Give(reader, view.substr(std::min(second + 7, body.size())), {}, Way::InPlace));
            auto form = reader.Finish();
            ExpectTheForm(form);
            if (form && form->File("photo")) {
                EXPECT_EQ(form->File("photo")->content.data(), room) << "the photo was copied out of its buffer";
            }
        }
    }
}

// A file part of every length across the search's 32-byte steps, filled
// with near misses: delimiters with the right first and last bytes and a
// wrong one between, one just cut short, one with a byte too many.
TEST(FormTest, AFilePartEndsAtItsDelimiterWhateverItsLength) {
    const std::string filler = "\r\n--b1x.\r\n--b0\r\n-b0x\r\n--bb0x\r\r\n--b0\xff" + std::string(40, 'x');
    for (std::size_t length = 0; length <= 150; ++length) {
        std::string content;
        while (content.size() < length) content += filler;
        content.resize(length);
        std::string body = "\r\n--b0x\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"p.jpg\"\r\n\r\n" +
                           content + "\r\n--b0x--\r\n";
        for (Way way : {Way::Fed, Way::InPlace}) {
            for (std::size_t piece : {body.size(), std::size_t{61}}) {
                auto form = ReadInPieces(Type, body, piece, way);
                ASSERT_TRUE(form && form->File("photo")) << "length " << length << ", pieces of " << piece;
                ASSERT_EQ(form->File("photo")->content, content) << "length " << length << ", pieces of " << piece;
            }
        }
    }
}

TEST(FormTest, MalformedOrOversizedBodiesAreRefused) {
    std::string body = Body();
    const struct {
        const char* name;
        std::string type;
        std::string body;
        std::size_t limit;
        int status;
    } cases[] = {
        {"no closing delimiter", Type, body.substr(0, body.find("--b0x--")), 1 << 20, 400},
        {"no delimiter at all", Type, "just text", 1 << 20, 400},
        {"text after a delimiter", Type, "--b0x junk\r\n\r\n--b0x--", 1 << 20, 400},
        {"part headers without end", Type, "--b0x\r\n" + std::string(9000, 'h'), 1 << 20, 400},
        {"a part header without a colon", Type, "--b0x\r\nnonsense\r\n\r\nx\r\n--b0x--", 1 << 20, 400},
        {"no boundary", "multipart/form-data", body, 1 << 20, 400},
        {"over the limit", Type, body, 100, 413},
        {"a type that is no form", "application/json", "{}", 1 << 20, 400},
        {"a body without a type", "", "a=1", 1 << 20, 400},
        {"a broken escape", "application/x-www-form-urlencoded", "a=%zz", 1 << 20, 400},
    };
    for (Way way : {Way::Fed, Way::InPlace}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + std::string(way == Way::Fed ? ", fed" : ", in place"));
            FormReader reader(c.type, c.limit, std::nullopt);
            bool fed = Give(reader, c.body, {}, way);
            auto form = fed ? reader.Finish() : std::nullopt;
            EXPECT_FALSE(form);
            EXPECT_EQ(reader.Problem().status, c.status);
            EXPECT_FALSE(reader.Problem().text.empty());
        }
    }
}

// The counterpart of the case above: a missing type is refused with 400 when there is a body to
// read, but accepted when there is none.
TEST(FormTest, AnEmptyBodyWithoutATypeIsAnEmptyForm) {
    FormReader reader("", 100, 0);
    auto form = reader.Finish();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->fields.empty());
}

}  // namespace
}  // namespace tarvex::server
