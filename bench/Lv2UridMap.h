#pragma once

// The host feature every LV2 peer of the benchmarks requires: URIs mapped to numbers.

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <map>
#include <string>

struct UridMap
{
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*> (handle)->ids;
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        const auto id = (LV2_URID) ids.size() + 1;
        ids.emplace (uri, id);
        return id;
    }

    LV2_URID map (const char* uri)
    {
        return map (this, uri);
    }

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature{this, &UridMap::map};
    LV2_Feature mapFeature{LV2_URID__map, &feature};
};
