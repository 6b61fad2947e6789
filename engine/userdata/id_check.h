#pragma once

#include <cstddef>
#include <string>

// Ids that clients send (users, enrollments, tasks, topics, languages,
// scripts) become directory and file names. Every accessor of the store
// checks each id it receives here before it forms a path.
namespace userdata {

enum class IdKind { kUser, kEnrollment, kTask, kTopic, kLanguage, kScript };

// Longest id accepted, in bytes: leaves room for an extension within a
// file name (255 bytes).
constexpr std::size_t kMaxIdLength = 200;

// True when id is usable as one path component: not null, not empty, at
// most kMaxIdLength bytes, no "/", "\\", NUL or control bytes, and not
// beginning with "." (so neither "." nor ".."). A trail byte of a
// double-byte character of the current code page is not taken for "\\".
bool IsValidId(const char* id);

// IsValidId, and for an enrollment also no "." anywhere: its files are
// found as <id>.<extension>, cut at the first ".".
bool IsValidId(IdKind kind, const char* id);

// Longest id of a new enrollment, in bytes: what a session keeps of it.
constexpr std::size_t kMaxNewEnrollmentIdLength = 128;

// The rule for the id of a new enrollment (add-enrollid, a copy's target)
// and for the enrollment stems of a user archive: IsValidId(kEnrollment),
// at most kMaxNewEnrollmentIdLength bytes, beginning with an ASCII letter,
// digit or "_" (or a double-byte character of a double-byte code page),
// then letters, digits, "_", "-" or characters beyond ASCII, and no device
// name that other systems reserve (CON, PRN, AUX, NUL, COM1-9, LPT1-9 in
// any case), so that the user's files can be carried anywhere. A leading
// "-" or blank, punctuation and stray high bytes are what damage or a
// mistyped command line make.
bool IsNewEnrollmentId(const char* id);

// The result code that refuses a bad id of this kind (90 for users).
int BadIdCode(IdKind kind);

// 0 when id is valid for its kind, else BadIdCode(kind).
int CheckId(IdKind kind, const char* id);

// Longest value (bytes, without the NUL) the store keeps for a client: its
// queries answer in 512-character buffers, so a longer one would come back
// cut. Item names get the same bound.
constexpr std::size_t kMaxStoredText = 511;

// True when text can be stored as a stanza value and read back unchanged:
// at most kMaxStoredText bytes, no line breaks or other control bytes
// except tab. Null counts as safe (it deletes a value).
bool IsStanzaSafeValue(const char* text);

// True when text can be a stanza tag name: a safe value that is not empty,
// has no "=", does not begin or end with a blank, and does not begin with
// "#" or "\\".
bool IsStanzaSafeTag(const char* text);

// 0 when <root>/<id> is a directory itself (it is opened below the opened
// root with O_NOFOLLOW | O_DIRECTORY), -1 when nothing is there, -2 for
// anything else: a link, another kind of file, a bad id or root. Paths
// through a directory that this refuses must not be read or written.
int CheckChildDirectory(const char* root, const char* id);

// Resolves <root>/<id> (links followed) into *real. Returns 0 when it is a
// directory directly below the resolved root, -1 when it does not exist,
// and -2 when it resolves anywhere else (a link out of the root, or not a
// directory). Destructive operations delete through *real only.
int ResolveChildDirectory(const char* root, const char* id, std::string* real);

}  // namespace userdata
