"""vorns: fast, reproducible image augmentation for training data."""

from ._vorns import __version__

__all__ = ["__version__"]
