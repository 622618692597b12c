// The keyword table of shape scripts: each command's keyword and the handler
// that reads its arguments and calls the modelling API.
#pragma once

#include <cstdint>
#include <span>

#include "shapescript/scriptsource.h"

struct QdParseContext;

// What a handler gives: go on, the script is finished, or failed (error pending).
enum { QD_SCRIPT_FAILED = 0, QD_SCRIPT_CONTINUE = 1, QD_SCRIPT_FINISHED = 2 };

// What the outermost read and everything it includes have made so far.
struct QdScriptBudget {
    std::int64_t vertices = 0;
};

struct QdScriptReader {
    QdScriptSource& in;
    QdParseContext* context; // the read's own parse context
    QdScriptBudget& budget;
};

using QdScriptHandler = int (*)(QdScriptReader& reader);

struct QdScriptCommand {
    const char* keyword; // lower case
    QdScriptHandler handler;
};

extern const std::span<const QdScriptCommand> kQdScriptCommands;

// The handler of a lower-case keyword (first match in table order), or NULL.
QdScriptHandler _qdFindScriptCommand(const char* keyword);
