// SPDX-License-Identifier: MIT
// What the parser's tests share: argument vectors and a primed record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <vortanex/args.h>

// argv as parse_args wants it: a program name, the arguments, a null end.
class argument_vector {
public:
    explicit argument_vector(std::vector<std::string> arguments) : storage_(std::move(arguments))
    {
        storage_.insert(storage_.begin(), "prog");
        for (std::string &s : storage_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    char **get() { return pointers_.data(); }

private:
    std::vector<std::string> storage_;
    std::vector<char *> pointers_;
};

inline const char primed_string[] = "primed";

// A record with every field set to a value that parse_args must leave alone
// unless it means to write it.
inline vortanex::arg_state primed_state()
{
    vortanex::arg_state state{};
    state.arg_index = 77;
    state.positional_count = 55;
    state.switch_count = 66;
    state.last_switch = 'q';
    state.switch_letter = 'z';
    state.switch_flags = 0x1234;
    state.number_value = 99;
    state.string_value = primed_string;
    state.sign_value = '?';
    state.bad_switch = 'w';
    return state;
}
