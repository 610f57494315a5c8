// zvserver's command line: serving, and the administration commands that change the data folder.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace zv::server {

struct Command {
    std::string verb;  // "serve", "account add", "account set", "account list", "room add", "room set",
                       // "room list", "room show", "room staff", "room castle", "recharge list",
                       // "recharge confirm", "relay add", "notice", "help"
    std::vector<std::string> args;               // positional arguments after the verb
    std::map<std::string, std::string> options;  // "--name" -> value ("" for a flag)
    std::string Option(const std::string &name, const std::string &fallback = "") const;
    bool Has(const std::string &name) const { return options.contains(name); }
};

// A readable reason when the arguments are wrong.
std::variant<Command, std::string> ParseCommand(const std::vector<std::string> &args);

std::string HelpText();
std::string DatabasePath(const Command &command);  // <data folder>/zvserver.db

// Runs every verb except "serve"; returns the exit status. Messages go to out, errors to err.
int RunAdminCommand(const Command &command, std::ostream &out, std::ostream &err);

}  // namespace zv::server
