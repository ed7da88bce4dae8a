"""Steering the Orvo_Daskel instrument simulator from Python and pytest.

``Instrument`` starts a private instrument and talks to it; ``Control``
talks to one started elsewhere. The pytest plugin
(``orvo_daskel.pytest_plugin``) gives each test an instrument of its own.
"""

from .control import Control, ControlError
from .instrument import Instrument, InstrumentError

__all__ = ["Control", "ControlError", "Instrument", "InstrumentError"]
