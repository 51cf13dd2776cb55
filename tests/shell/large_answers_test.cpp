#include "large_answers.h"

#include <gtest/gtest.h>

#include <set>

namespace wm::shell {
namespace {

TEST(LargeAnswers, EachAnswerOnceUnderItsOwnRandomAddress) {
    LargeAnswers answers;
    std::set<std::string> paths;
    for (int i = 0; i < 50; ++i) {
        auto path = answers.keep("{\"ok\":" + std::to_string(i) + "}");
        ASSERT_TRUE(path.ok());
        ASSERT_EQ(path->size(), kLargeAnswerPath.size() + 32) << *path;
        EXPECT_EQ(path->rfind(kLargeAnswerPath, 0), 0u);
        EXPECT_EQ(path->find_first_not_of("0123456789abcdef", kLargeAnswerPath.size()), std::string::npos) << *path;
        paths.insert(*path);
    }
    EXPECT_EQ(paths.size(), 50u);
    EXPECT_EQ(answers.size(), 50u);
    // Nothing is shared between addresses: no token per shell with a counter behind it.
    auto first = answers.keep("a"), second = answers.keep("b");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->substr(kLargeAnswerPath.size(), 8), second->substr(kLargeAnswerPath.size(), 8));

    EXPECT_EQ(answers.take(*first), std::optional<std::string>("a"));
    EXPECT_EQ(answers.take(*first), std::nullopt);
    EXPECT_EQ(answers.take("/__answer/"), std::nullopt);
    answers.clear();
    EXPECT_EQ(answers.size(), 0u);
    EXPECT_EQ(answers.take(*second), std::nullopt);
}

}  // namespace
}  // namespace wm::shell
