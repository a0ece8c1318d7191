// The three exports and the static registration table.
#include "config/configure.h"
#include "plugin/plugin_table.h"

namespace {

const WideChar kDisplayName[] = MONDREL_WIDE("Mondrel");
// Description/pattern pairs, each NUL-terminated; the literal's own NUL
// ends the block with a second one.
const WideChar kFileFilter[] = MONDREL_WIDE("EXR File (*.exr)\0*.exr\0AllFile (*.*)\0*.*\0");
// The plug-in's own version, and the release it came in as credit text, so
// that a host's plug-in list tells an old DLL from a current one.
#define MONDREL_INFORMATION(release) MONDREL_WIDE("Mondrel v0.4.0 (release " release ")")
const WideChar kInformation[] = MONDREL_INFORMATION(MONDREL_RELEASE);

const PluginTable kPluginTable = {
    1,
    0,
    kDisplayName,
    kFileFilter,
    kInformation,
    OpenInput,
    CloseInput,
    GetInputInformation,
    ReadInputFrame,
    nullptr,
    ConfigurePlugin,
    nullptr,
    AnswerZero,
};

}  // namespace

extern "C" {

const PluginTable* GetInputPluginTable() { return &kPluginTable; }

bool InitializePlugin() { return true; }

void UninitializePlugin() {}

}
