#pragma once
// The vocabulary of the command table: the decoded argument payload, the
// decoders of the argument types and the glue that reads a command's
// arguments in order before its body runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app.h"
#include "json_text.h"
#include "result.h"

namespace wm {

// The payload of one request: each key with the JSON text of its value. Parsed
// once; of two values for one key the later stands.
class Args {
public:
    // A payload that is not a JSON object gives an Args without keys; one that
    // cannot be held in memory, an Args that carries that failure.
    static Args parse(std::string_view command, std::string_view payload);

    std::string_view command() const { return command_; }
    // The JSON text of the value under `key`, or nothing.
    const std::string* find(std::string_view key) const;
    // Puts `json`, the JSON text of a value held elsewhere, under `key`, over
    // any value the payload gave it (it is not copied).
    void put(std::string key, std::shared_ptr<const std::string> json);
    // Why the payload could not be read (empty when it could).
    const std::string& failure() const { return failure_; }

private:
    void read_payload(std::string_view payload);  // throws std::bad_alloc

    std::string command_;
    std::vector<std::pair<std::string, std::string>> entries_;
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> held_;
    std::string failure_;
};

// Decoders: each reads the JSON text of one argument's value into T or gives
// the JSON reader's message. Records add their own specialisations.
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
    static Result<std::string> decode(std::string_view json);
};
template <>
struct ArgDecoder<bool> {
    static Result<bool> decode(std::string_view json);
};
template <>
struct ArgDecoder<std::int64_t> {
    static Result<std::int64_t> decode(std::string_view json);
};

// Reads one argument; the error names the argument and the command.
template <class T>
Result<T> read_arg(const Args& args, std::string_view key);

std::string missing_arg_message(const Args& args, std::string_view key);
std::string invalid_arg_message(const Args& args, std::string_view key, std::string_view cause);

template <class T>
Result<T> read_arg(const Args& args, std::string_view key) {
    const std::string* json = args.find(key);
    if (!json) return fail(missing_arg_message(args, key));
    Result<T> value = ArgDecoder<T>::decode(*json);
    if (!value) return fail(invalid_arg_message(args, key, value.error()));
    return value;
}

// Pre-written JSON text, for results whose writer lives with their type.
struct JsonText {
    std::string text;
};

inline std::string answer_json(const JsonText& v) { return v.text; }
inline std::string answer_json(const std::string& v) { return json_string(v); }
inline std::string answer_json(std::int64_t v) {
    std::string out;
    append_json_int(out, v);
    return out;
}

// One entry of the command table.
struct CommandSpec {
    std::string_view name;
    // Reads the arguments, runs the body, writes the answer (JSON text) or the message.
    std::function<Result<std::string>(const Args&, App&)> run;
};

template <class T>
struct Arg {
    std::string_view name;
};

// The message of a command whose memory ran out.
inline constexpr std::string_view kOutOfMemoryMessage = "Out of memory";

// `message` as valid UTF-8 (each invalid sequence as U+FFFD).
std::string valid_message(std::string message);

namespace detail {

// Runs a command's work: a failed allocation ends it with its error, not the
// program, and every message leaves as valid UTF-8.
template <class Work>
Result<std::string> run_guarded(const Args& args, Work work) {
    if (!args.failure().empty()) return fail(args.failure());
    std::optional<Result<std::string>> result;
    try {
        result.emplace(work());
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {  // a size past what a container can hold
    }
    if (!result) return fail(std::string(kOutOfMemoryMessage));
    if (!*result) return fail(valid_message(std::move(*result).take_error().message));
    return std::move(*result);
}

template <class... T, size_t... I>
Result<std::tuple<T...>> read_all(const Args& args, const std::tuple<Arg<T>...>& names,
                                  std::index_sequence<I...>) {
    std::tuple<std::optional<T>...> values;
    std::string error;
    // Fold over the arguments in order; the first failure stops the rest.
    bool ok = ([&] {
        Result<T> r = read_arg<T>(args, std::get<I>(names).name);
        if (!r) {
            error = r.error();
            return false;
        }
        std::get<I>(values) = std::move(*r);
        return true;
    }() && ...);
    if (!ok) return fail(std::move(error));
    return std::tuple<T...>(std::move(*std::get<I>(values))...);
}

}  // namespace detail

// Builds a table entry for `body`, a plain function taking (App&, T...) or (T...)
// and returning Result<R>. R is written with answer_json; Result<void> answers null.
template <class Body, class... T>
CommandSpec command(std::string_view name, Body body, Arg<T>... arg_names) {
    return CommandSpec{
        name, [body, names = std::tuple<Arg<T>...>(arg_names...)](const Args& args,
                                                                   App& app) -> Result<std::string> {
            return detail::run_guarded(args, [&]() -> Result<std::string> {
                auto decoded = detail::read_all(args, names, std::index_sequence_for<T...>{});
                if (!decoded) return std::move(decoded).take_error();
                auto call = [&](auto&&... values) {
                    if constexpr (std::is_invocable_v<Body, App&, T...>)
                        return body(app, std::move(values)...);
                    else
                        return body(std::move(values)...);
                };
                auto result = std::apply(call, std::move(*decoded));
                if (!result) return std::move(result).take_error();
                if constexpr (std::is_same_v<decltype(result), Result<void>>)
                    return std::string("null");
                else
                    return answer_json(*result);
            });
        }};
}

}  // namespace wm
