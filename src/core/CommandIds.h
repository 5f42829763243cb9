#pragma once
#include <cstdint>

namespace lumora {

// Every command of the program, numbered as the framework and the resources number them.
enum class CommandId : std::uint16_t {
    // The program's own commands.
    CropForPrint = 32771,
    RedEyeBlue = 32775,
    RedEyeBlack = 32776,
    RedEyeBrown = 32777,
    RedEyeGreen = 32778,
    Information = 32780,
    Sepia = 32782,
    Negative = 32783,
    Blur = 32785,
    Emboss = 32786,
    OilPaint = 32787,
    Swirl = 32788,
    Wave = 32789,
    EdgeDetect = 32790,
    Contrast = 32791,
    Equalize = 32792,
    Normalize = 32793,
    Sharpen = 32794,
    NoiseReduction = 32795,
    Flip = 32796,
    Flop = 32797,
    RgbToGray = 32798,
    RgbToXyz = 32800,
    RgbToYcc = 32801,
    RgbToYiq = 32802,
    RgbToYuv = 32803,
    RgbToCmyk = 32804,
    AddBorder = 32805,
    AddFrame = 32807,
    RotateRight = 32808,
    RotateLeft = 32809,
    NextPhoto = 32813,
    PreviousPhoto = 32814,

    // The framework's standard commands.
    FileNew = 57600,
    FileOpen = 57601,
    FileSave = 57603,
    FileSaveAs = 57604,
    FilePrintSetup = 57606,
    FilePrint = 57607,
    FilePrintDirect = 57608,
    FilePrintPreview = 57609,
    FileMru1 = 57616,
    FileMru2 = 57617,
    FileMru3 = 57618,
    FileMru4 = 57619,
    EditCopy = 57634,
    EditCut = 57635,
    EditPaste = 57637,
    EditUndo = 57643,
    AppAbout = 57664,
    AppExit = 57665,
    HelpIndex = 57667,
    ContextHelp = 57669,
    Help = 57670,
    DefaultHelp = 57671,
    NextPane = 57680,
    PrevPane = 57681,
};

constexpr int ToInt(CommandId id) {
    return static_cast<int>(id);
}

// A class on the command route: view, document, frame, application.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // True when this target handles the command; runs it when execute is set.
    virtual bool OnCommand(CommandId id, bool execute) = 0;
};

} // namespace lumora
