// The save dialog's answer is the name that will be written, and replacing
// that name was confirmed.
#include "save_dialog.h"

#include <gtest/gtest.h>

#include <deque>

#include "test_app.h"

namespace wm::shell {
namespace {

namespace fs = std::filesystem;

// Answers every dialog at once, inside the call: open always cancels, save returns `chosen`, and
// message records the question and answers `yes`.
class Scripted final : public DialogService {
public:
    void open(const OpenRequest&, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        done(std::nullopt);
    }
    void save(const SaveRequest&, std::function<void(std::optional<std::string>)> done) override { done(chosen); }
    void message(const MessageRequest& request, std::function<void(bool)> done) override {
        asked.push_back(request);
        done(yes);
    }
    std::optional<std::string> chosen;
    bool yes = false;
    std::vector<MessageRequest> asked;
};

// The "(none)" start tells a callback that never ran apart from a cancel (nullopt). Reading the
// answer on return only works because Scripted calls `done` before returning.
std::optional<std::string> answer_of(const std::shared_ptr<Scripted>& dialogs, const SaveRequest& request) {
    std::optional<std::string> answer = "(none)";
    save_with_extension(dialogs, request, [&](std::optional<std::string> path) { answer = std::move(path); });
    return answer;
}

// Title, suggested name and one filter whose sole extension is "gpx".
const SaveRequest kGpx{"Export GPX", "trip.gpx", {{"GPX", {"gpx"}}}};

// The extension is added unless the name already ends in ".gpx", compared without case.
// "trip.gpx.bak" still gets one, and "trip." becomes "trip..gpx".
TEST(SaveDialog, TheAnswerCarriesTheExtension) {
    auto dialogs = std::make_shared<Scripted>();
    struct Case {
        std::string chosen, answered;
    } cases[] = {
        {"/x/trip", "/x/trip.gpx"},
        {"/x/trip.gpx", "/x/trip.gpx"},
        {"/x/TRIP.GPX", "/x/TRIP.GPX"},
        {"/x/trip.gpx.bak", "/x/trip.gpx.bak.gpx"},
        {"/x/trip.", "/x/trip..gpx"},
    };
    for (const auto& c : cases) {
        dialogs->chosen = c.chosen;
        EXPECT_EQ(answer_of(dialogs, kGpx), c.answered) << c.chosen;
    }
    dialogs->chosen = std::nullopt;
    EXPECT_EQ(answer_of(dialogs, kGpx), std::nullopt) << "a cancelled dialog stays cancelled";
    dialogs->chosen = "/x/notes";
    EXPECT_EQ(answer_of(dialogs, SaveRequest{"Save", "notes", {}}), "/x/notes") << "no filter, no extension";
    // Nothing under /x exists, so no case asked to replace a file.
    EXPECT_TRUE(dialogs->asked.empty()) << "nothing was there to replace";
}

TEST(SaveDialog, ACompletedNameThatIsTakenIsConfirmedFirst) {
    test::TempDir dir;
    test::write_file(dir.path() / "trip.gpx", "old");
    test::write_file(dir.path() / "plain", "a file the dialog itself confirmed");
    auto dialogs = std::make_shared<Scripted>();

    // "trip" completes to "trip.gpx", which exists, so a question is asked; answering no cancels
    // the save.
    dialogs->chosen = (dir.path() / "trip").string();
    dialogs->yes = false;
    EXPECT_EQ(answer_of(dialogs, kGpx), std::nullopt);
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].message, "A file named “trip.gpx” already exists. Do you want to replace it?");
    EXPECT_EQ(dialogs->asked[0].title, "Export GPX");
    EXPECT_TRUE(dialogs->asked[0].yes_no);

    dialogs->yes = true;
    // Answering yes returns the completed path, after a second question.
    EXPECT_EQ(answer_of(dialogs, kGpx), (dir.path() / "trip.gpx").string());
    EXPECT_EQ(dialogs->asked.size(), 2u);

    // A name typed whole was confirmed by the dialog: no second question.
    dialogs->chosen = (dir.path() / "trip.gpx").string();
    EXPECT_EQ(answer_of(dialogs, kGpx), (dir.path() / "trip.gpx").string());
    // Nor when only the name as typed exists: the file written is another.
    dialogs->chosen = (dir.path() / "plain").string();
    EXPECT_EQ(answer_of(dialogs, kGpx), (dir.path() / "plain.gpx").string());
    // Still two: neither the whole name nor the bare "plain" led to a question.
    EXPECT_EQ(dialogs->asked.size(), 2u);
}

}  // namespace
}  // namespace wm::shell
