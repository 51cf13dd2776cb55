#pragma once
// The two services the page uses beyond the commands, as the builder takes
// them: the opener and the native dialogs. Answers come back through
// callbacks on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace wm::shell {

struct OpenerService {
    // Opens an address with the system's handler (scope checks happen before).
    std::function<Result<void>(const std::string& url)> open_url;
};

// The system's opener program from the search path.
OpenerService system_opener();

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenRequest {
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::string default_path;
    std::vector<DialogFilter> filters;
};

struct SaveRequest {
    std::string title;
    std::string default_path;
    std::vector<DialogFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

struct MessageRequest {
    std::string message;
    std::string title;
    MessageKind kind = MessageKind::Info;
    bool yes_no = false;  // a question with Yes and No; else a notice with OK
};

class DialogService {
public:
    virtual ~DialogService() = default;
    // Chosen paths, or nothing when cancelled.
    virtual void open(const OpenRequest& request, std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    virtual void save(const SaveRequest& request, std::function<void(std::optional<std::string>)> done) = 0;
    // True for Yes (or OK).
    virtual void message(const MessageRequest& request, std::function<void(bool)> done) = 0;
};

}  // namespace wm::shell
