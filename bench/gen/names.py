"""Deterministic, realistic-looking long file and folder names."""

WORDS = ('Quarterly report project alpha beta budget invoice summary draft final meeting '
         'notes holiday photos backup archive customer contract review plan design '
         'specimen scan letter tax return Résumé Übersicht Ångström café naïve '
         'presentation slides minutes schedule inventory export import data results '
         'thesis chapter appendix figure source build release candidate').split()
FILE_EXT = ('docx', 'xlsx', 'pdf', 'jpg', 'JPG', 'png', 'txt', 'mp3', 'mp4', 'zip',
            'csv', 'pptx', 'html', 'log', 'cpp', 'h', 'py', 'json')


def file_name(rng, n):
    p = rng.random()
    if p < 0.25:
        return 'IMG_%04d.%s' % (n % 10000, rng.choice(('JPG', 'jpg', 'HEIC')))
    words = ' '.join(rng.choice(WORDS) for _ in range(rng.randint(2, 7)))
    if p < 0.6:
        return '%s %04d-%02d-%02d.%s' % (words, rng.randint(2005, 2026), rng.randint(1, 12),
                                         rng.randint(1, 28), rng.choice(FILE_EXT))
    return '%s_v%d.%s' % (words.replace(' ', '_'), rng.randint(1, 40), rng.choice(FILE_EXT))


def folder_name(rng, n):
    p = rng.random()
    if p < 0.2:
        return str(rng.randint(1998, 2026))
    return ' '.join(rng.choice(WORDS) for _ in range(rng.randint(1, 4))).title()


def unique(name, taken, limit=100):
    """Makes name unique among taken (compared upper-cased, as the volume does)."""
    name = name[:limit]
    if name.upper() not in taken:
        taken.add(name.upper())
        return name
    stem, dot, ext = name.rpartition('.')
    if not dot or len(ext) > 5:
        stem, ext = name, ''
    k = 2
    while True:
        cand = ('%s (%d)' % (stem[:limit - 12], k)) + ('.' + ext if ext else '')
        if cand.upper() not in taken:
            taken.add(cand.upper())
            return cand
        k += 1


def parse_args(doc, count_flag, count_help):
    """The generators' common command line: OUT, a size flag and --seed.
    Returns the arguments and the seeded random generator."""
    import argparse
    import random
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('out')
    ap.add_argument(count_flag, type=int, required=True, help=count_help)
    ap.add_argument('--seed', type=int, default=6)
    args = ap.parse_args()
    return args, random.Random(args.seed)
