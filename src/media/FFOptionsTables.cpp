// The data tables of option handling: the built-in presets and the one mapping table for
// option names and codecs that the linked FFmpeg (5.1) no longer knows.
#include "FFOptionsTables.h"

#include <cstring>

// Option texts of the libx264-generation presets, kept under their published names. The
// lines still name options of that generation; the obsolete table below translates them.
namespace {

struct TPresetEntry {
    const char* Name;
    const char* Text;
};

const TPresetEntry kPresets[] = {
    {"libx264-default", "coder=1\n"
                        "flags=+loop\n"
                        "cmp=+chroma\n"
                        "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
                        "me_method=hex\n"
                        "subq=7\n"
                        "me_range=16\n"
                        "g=250\n"
                        "keyint_min=25\n"
                        "sc_threshold=40\n"
                        "i_qfactor=0.71\n"
                        "b_strategy=1\n"
                        "qcomp=0.6\n"
                        "qmin=10\n"
                        "qmax=51\n"
                        "qdiff=4\n"
                        "bf=3\n"
                        "refs=3\n"
                        "directpred=1\n"
                        "trellis=1\n"
                        "flags2=+mixed_refs+wpred+dct8x8+fastpskip\n"
                        "wpredp=2\n"},
};

// Codec names of the old generation and the encoder that takes their place here, keeping
// the presets' rates and bit rates. libfaac and the other AAC wrappers were removed from
// FFmpeg; its native "aac" encoder is the current AAC encoder.
const TCodecMapping kCodecMappings[] = {
    {"libfaac", "aac"},
    {"libvo_aacenc", "aac"},
    {"libaacplus", "aac"},
    {"libfdk_aac", "aac"},
};

// Obsolete generic option names and where their meaning lives now.
const TObsoleteOption kObsoleteOptions[] = {
    // libx264's own option, same numbers (0 none, 1 spatial, 2 temporal, 3 auto).
    {"directpred", TObsoleteKind::Rename, "direct-pred"},
    // libx264's "deblock" takes both numbers at once as "alpha:beta".
    {"deblockalpha", TObsoleteKind::DeblockAlpha, "deblock"},
    {"deblockbeta", TObsoleteKind::DeblockBeta, "deblock"},
    // Flag terms of "flags2" that became libx264 booleans (see kObsoleteFlagTerms).
    {"flags2", TObsoleteKind::FlagTerms, "flags2"},
    {"flags", TObsoleteKind::FlagTerms, "flags"},
};

// Terms of the old "flags"/"flags2" that are libx264 options now: "+term" sets the option to
// the on value, "-term" to the off value.
const TObsoleteFlagTerm kObsoleteFlagTerms[] = {
    {"mixed_refs", "mixed-refs", "1", "0"},
    {"wpred", "weightb", "1", "0"},
    {"dct8x8", "8x8dct", "1", "0"},
    {"fastpskip", "fast-pskip", "1", "0"},
    {"mbtree", "mbtree", "1", "0"},
    {"aud", "aud", "1", "0"},
    {"psy", "psy", "1", "0"},
    {"ssim", "ssim", "1", "0"},
    {"bpyramid", "b-pyramid", "normal", "none"},
};

} // namespace

const char* BuiltInPresetText(const char* name) {
    for (const TPresetEntry& e : kPresets) {
        if (std::strcmp(e.Name, name) == 0)
            return e.Text;
    }
    return nullptr;
}

const char* MappedCodecName(const char* name) {
    for (const TCodecMapping& m : kCodecMappings) {
        if (std::strcmp(m.OldName, name) == 0)
            return m.NewName;
    }
    return nullptr;
}

const TObsoleteOption* FindObsoleteOption(const char* name) {
    for (const TObsoleteOption& o : kObsoleteOptions) {
        if (std::strcmp(o.Name, name) == 0)
            return &o;
    }
    return nullptr;
}

const TObsoleteFlagTerm* FindObsoleteFlagTerm(const char* term) {
    for (const TObsoleteFlagTerm& t : kObsoleteFlagTerms) {
        if (std::strcmp(t.Term, term) == 0)
            return &t;
    }
    return nullptr;
}
