#pragma once

// Lookup tables of option handling (data in FFOptionsTables.cpp).

// The built-in preset text of that name (lines separated by line feeds), or null.
const char* BuiltInPresetText(const char* name);

struct TCodecMapping {
    const char* OldName;
    const char* NewName;
};

// The encoder that replaces an encoder name of the old generation, or null.
const char* MappedCodecName(const char* name);

enum class TObsoleteKind {
    Rename,       // same value under the new name
    DeblockAlpha, // first number of libx264's "deblock"
    DeblockBeta,  // second number of libx264's "deblock"
    FlagTerms,    // "+a-b" terms: known ones stay, obsolete ones become options
};

struct TObsoleteOption {
    const char* Name;
    TObsoleteKind Kind;
    const char* NewName;
};

// The mapping of an option name this FFmpeg no longer knows, or null.
const TObsoleteOption* FindObsoleteOption(const char* name);

struct TObsoleteFlagTerm {
    const char* Term;     // without its sign
    const char* Option;   // the libx264 option it became
    const char* OnValue;  // for "+term" (or a bare term)
    const char* OffValue; // for "-term"
};

const TObsoleteFlagTerm* FindObsoleteFlagTerm(const char* term);
