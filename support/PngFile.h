#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    Writes image as a PNG beside target and renames it into place once it is
    complete, so that no partial picture is ever left; false on any failure.
*/
inline bool writePngFile (const juce::Image& image, const juce::File& target)
{
    const juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    bool written = false;

    if (auto stream = temp.getFile().createOutputStream())
    {
        written = juce::PNGImageFormat().writeImageToStream (image, *stream);
        stream->flush();
        written = written && stream->getStatus().wasOk();
    }

    return written && temp.overwriteTargetFileWithTemporary();
}
