// The interpreter loop: one command per line, the keyword looked up in the
// command table, the rest of the line dropped after each command. The script
// ends with the command that finishes it; the end of the text before that is
// error 5. Shape files are read here, found on the shape search path.
#include "shapescript/scriptinterpreter.h"

#include <cstdint>

#include "base/errorstate.h"
#include "base/shapepath.h"
#include "modelling/modelling.h"
#include "qddevice.h"
#include "shapescript/scriptcommands.h"
#include "shapescript/scripttokens.h"

namespace {

// Of the outermost read and all it includes.
int errorLine = 0;
QdScriptBudget budget;

// Devices that ask for it get coloured reflectances averaged.
bool deviceAveragesReflectances()
{
    std::int32_t value = 0;
    return QdGetDeviceInfo(QD_INFO_AVERAGE_REFLECTANCES, &value, sizeof value) && value != 0;
}

int runCommand(QdScriptReader& r)
{
    char keyword[kQdKeywordChars + 1];
    const int token = _qdReadScriptToken(r.in, keyword);
    if (token == QD_TOKEN_END_OF_FILE)
        return _qdSetError(QD_ERR_SCRIPT_ARGUMENT), QD_SCRIPT_FAILED;
    if (token == QD_TOKEN_EMPTY || _qdIsScriptComment(keyword))
        return QD_SCRIPT_CONTINUE;
    _qdLowerScriptWord(keyword);
    const QdScriptHandler handler = _qdFindScriptCommand(keyword);
    if (!handler)
        return _qdSetError(QD_ERR_SCRIPT_KEYWORD), QD_SCRIPT_FAILED;
    return handler(r);
}

}  // namespace

QdClump* _qdRunShapeScript(QdScriptSource& in)
{
    // Each include reads in a level of its own: a file that includes itself ends here.
    const int levels = _qdCountParseContexts();
    if (levels > QD_SCRIPT_MAX_INCLUDE_DEPTH)
        return _qdSetError(QD_ERR_SCRIPT_TOO_DEEP), nullptr;
    if (levels <= 1)
        budget = {};
    QdParseContext* context = _qdPushParseContext();
    if (!context)
        return nullptr;
    context->averageReflectances = deviceAveragesReflectances() ? 1 : 0;
    context->lineNumber = 0;
    QdScriptReader reader{in, context, budget};
    int result = QD_SCRIPT_CONTINUE;
    int line = in.line();
    while (result == QD_SCRIPT_CONTINUE) {
        ++context->lineNumber;
        line = in.line();
        result = runCommand(reader);
        if (result == QD_SCRIPT_CONTINUE)
            _qdSkipScriptLine(in);
    }
    QdClump* clump = nullptr;
    if (result == QD_SCRIPT_FINISHED) {
        clump = context->finishedClump;
        context->finishedClump = nullptr;
        if (!clump)
            _qdSetError(QD_ERR_SCRIPT_NO_CLUMP);
    }
    if (!clump && errorLine == 0)
        errorLine = line;
    if (!_qdPopParseContext() && clump) {
        QdDestroyClump(clump);
        clump = nullptr;
    }
    return clump;
}

QdClump* _qdRunShapeScript(std::FILE* file)
{
    QdFileScriptSource source(file);
    return _qdRunShapeScript(source);
}

int _qdShapeErrorLine() { return errorLine; }
void _qdClearShapeErrorLine() { errorLine = 0; }

extern "C" {

QdClump* QDAPI QdReadShape(const char* name)
{
    // Only the outermost read starts the failure's line afresh.
    if (_qdCountParseContexts() <= 1)
        _qdClearShapeErrorLine();
    if (!_qdCheckArgument(name))
        return nullptr;
    const char* path = _qdFindShapeFile(name);
    if (!path)
        return _qdSetError(QD_ERR_FILE_NOT_FOUND), nullptr;
    std::FILE* file = QdFopen(path, "r");
    if (!file)
        return _qdSetError(QD_ERR_OPEN), nullptr;
    QdClump* clump = _qdRunShapeScript(file);
    QdFclose(file);
    return clump;
}

int QDAPI QdGetShapeErrorLine(void) { return _qdShapeErrorLine(); }

}  // extern "C"
