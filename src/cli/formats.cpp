// quillet-cli formats: the catalogue, as the output page offers it.

#include "Catalogue.h"
#include "CliCommand.h"

namespace quillet::cli {

namespace {

// Prints three nested levels, each with the index --format or --preset takes: class index and
// name, format index with name and extension, then presets padded to width 2 with the default one
// marked.
int RunFormats(const QStringList& args) {
    if (!args.isEmpty())
        return UsageError("formats", QStringLiteral("takes no arguments"));
    const auto& classes = FormatClasses();
    for (int c = 0; c < kFormatClassCount; ++c) {
        const TFormatClassInfo& cls = classes[static_cast<size_t>(c)];
        Out(QStringLiteral("%1 %2").arg(c).arg(QLatin1String(cls.name)));
        for (int f = 0; f < static_cast<int>(cls.formats.size()); ++f) {
            const TFormatInfo& fmt = cls.formats[static_cast<size_t>(f)];
            Out(QStringLiteral("  %1 %2 (%3)")
                    .arg(f)
                    .arg(QLatin1String(fmt.name), QLatin1String(fmt.extension)));
            for (int p = 0; p < static_cast<int>(fmt.presets.size()); ++p)
                Out(QStringLiteral("    %1 %2%3")
                        .arg(p, 2)
                        .arg(QString::fromUtf8(fmt.presets[static_cast<size_t>(p)]),
                             p == fmt.defaultPreset ? QStringLiteral("  [default]") : QString()));
        }
    }
    return kExitOk;
}

// The registrar is a static object, so the command joins the registry during static
// initialization, before main runs.
const CliRegistrar registrar({"formats", "",
                              "lists the format classes, their formats and each format's "
                              "presets with the indices --format and --preset take",
                              RunFormats});

} // namespace

} // namespace quillet::cli
