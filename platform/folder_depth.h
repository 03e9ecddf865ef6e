#pragma once
// The one limit on how deep the tool goes into folders: a folder walk (copy, move, delete) opens
// folders at most this many levels below the path it is given, and an extraction writes no entry
// whose name has more parts, so that whatever it wrote into a folder can be walked and emptied.
// Deeper than any exam data; it keeps the descriptors one walk holds open bounded. (A delete
// moves a folder at the limit up and takes it in a further pass, so it removes any depth.)
namespace platform {

constexpr int kMaxFolderDepth = 256;

}  // namespace platform
