#pragma once
// Words a failed save gives from either of its steps: encoding, or writing the file.
namespace lumora::save_text {

inline constexpr char kNoMemory[] = "There is not enough memory to save the photo.";
inline constexpr char kNotEncoded[] = "The photo could not be encoded in this format.";

} // namespace lumora::save_text
