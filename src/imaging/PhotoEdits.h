#pragma once
// The one-click edits of the Photo menu as data: each command with its library call and shape,
// and the red-eye commands with their eye colour. Edits are functions of an image, with no user
// interface; the document applies them, the view only names the command.
#include "core/CommandIds.h"
#include "core/PictureChange.h"
#include "core/Turn.h"
#include "imaging/Handles.h"
#include "imaging/Problem.h"

namespace lumora {

struct PhotoEdit {
    CommandId id;
    // Exactly one of the two is set: an edit of the image itself, or one that makes a new image.
    bool (*inPlace)(Image* image, Problem& problem);
    ImagePtr (*replacing)(const Image* image, Problem& problem);
    // Whether the photo's proportions may change, so the window must be fitted again.
    bool changesProportions;
    // An edit of the image itself that is one cheap pass even on the largest photo: it is made
    // on the image directly and cannot be stopped. Any other runs on a copy, so that Escape can
    // stop it and leave the photo as it was.
    bool quick = false;
    // A quarter turn or a mirror: a JPEG saved after nothing but these can be turned without loss.
    bool turns = false;
    Turn turn = Turn::None;
    // What the edit does to a picture of the image, which a view can do to the picture it has
    // instead of reading the image again.
    PictureChange picture = PictureChange::None;
};

// The edit a command stands for; null for any other command.
const PhotoEdit* FindPhotoEdit(CommandId id);

// The eye colour (kRedEyeBlack, ...) of a red-eye command; -1 for any other command.
int RedEyeModeOf(CommandId id);

} // namespace lumora
