#pragma once
// (placeholder: the colour management helper fills this in)
