#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Opens the vendor's web pages in the default web browser. Tests replace the sink and read the
    addresses instead of starting a browser. Message thread. */
namespace WebPages
{
void open (const juce::URL& address);

/** Replaces the browser launch; an empty function restores it. */
void setSink (std::function<void (const juce::URL&)> sink);

/** The vendor's web site; product pages are "products/<name>" below it. */
juce::String siteAddress();
} // namespace WebPages
