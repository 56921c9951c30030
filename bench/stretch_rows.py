"""The window's longest unanswered stretch during a list load, beside the load's whole time.

quorvel_bench keeps an event posted while it loads the list again and notes each time the
window's thread handles it (in the load's yields); the longest time between two handlings,
or from the last one to the load's end, is the longest the window answered nothing. Without
the yields it would be the whole load."""

import statistics

GOAL_MS = 100.0  # the window answers within this, whatever the load


def _median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def _fmt(value, decimals=1, unit=" ms"):
    return "n/a" if value is None else ("%.*f%s" % (decimals, value, unit))


def stretch_table(results, sizes_by_section):
    """results: {section: {n: {key: Series}}} as the driver keeps them; sizes_by_section:
    {"windows": (5000,), "processes": (3000,)}."""
    lines = ["| list | N | entries | whole load | longest unanswered stretch (median) | "
             "(worst run) | goal | met |",
             "|---|---:|---:|---:|---:|---:|---:|---|"]
    for section, sizes in sizes_by_section.items():
        for n in sizes:
            one = results.get(section, {}).get(n, {}).get("quorvel")
            if one is None:
                continue
            stretches = [s.stretch_ms for s in one.samples if s.stretch_ms is not None]
            median = _median(stretches)
            worst = max(stretches) if stretches else None
            met = "n/a" if worst is None else ("yes" if worst <= GOAL_MS else "no")
            lines.append("| %s | %d | %s | %s | %s | %s | %s | %s |" % (
                section, n, _fmt(_median([s.entries for s in one.samples]), 0, ""),
                _fmt(one.median()), _fmt(median), _fmt(worst), _fmt(GOAL_MS, 0), met))
    return "\n".join(lines)
