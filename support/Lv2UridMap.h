// The URID map and unmap a small LV2 host hands to the plug-ins it loads,
// shared by the lilv host check and the LV2 benchmark.

#pragma once

#include <lv2/urid/urid.h>

#include <map>
#include <string>
#include <vector>

//==============================================================================
/** Maps URIs to small integers in the order they are first asked for; id 0
    stays unused, as the URID extension reserves it. */
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names{""};

    LV2_URID map (const char* uri)
    {
        if (auto it = ids.find (uri); it != ids.end())
            return it->second;

        names.emplace_back (uri);
        return ids[uri] = (LV2_URID) (names.size() - 1);
    }

    static LV2_URID mapCallback (LV2_URID_Map_Handle h, const char* uri)
    {
        return static_cast<UridMap*> (h)->map (uri);
    }

    static const char* unmapCallback (LV2_URID_Unmap_Handle h, LV2_URID id)
    {
        auto* self = static_cast<UridMap*> (h);
        return id < self->names.size() ? self->names[id].c_str() : nullptr;
    }
};
