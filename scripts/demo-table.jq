# The answer to two statements: the latest point of each series, and the
# count of each field per series. One row per series: its key as written in
# line protocol, its number of points (the count of its most frequent field),
# the time and the field values of its latest point.
def key: .name + ([.tags // {} | to_entries[] | "," + .key + "=" + .value] | join(""));
(.results[1].series // []) as $counts
| (.results[0].series // [])[]
| . as $latest
| ([$counts[] | select(.name == $latest.name and .tags == $latest.tags) | .values[0][1:][] | numbers] | max) as $points
| [$latest.columns, $latest.values[0]] | transpose | .[1:]
| map(select(.[1] != null) | .[0] + "=" + (.[1] | if type == "string" then tojson else tostring end))
| [($latest | key), ($points | tostring), $latest.values[0][0], join(" ")]
| @tsv
